#!/usr/bin/python3
"""Checks converted tracker models against the numpy reference evaluator of the source files.

    tools/fear_models/verify.py SOURCE_DIR ONNX_DIR [VIDEO GROUND_TRUTH]

Runs both ONNX models through OpenCV's cv::dnn and the source Core ML files through
reference.py (float64, written from the layer definitions, sharing only the parsed layers with
the converter), on random images and on real crops of annotated people (the template crop
around a person's box and the search crop around the same person a few frames later, cut as
the tracker cuts them), and fails unless every output agrees to 1e-4: absolute for values up to
1, relative to the value above that (the box distances are exponentials in pixels). For the real
crops it also decodes the best cell as the tracker does and prints how well the box it gives
matches the person's own box in the crop.

Defaults: VIDEO /usr/share/doc/opencv-doc/examples/data/vtest.avi (Debian's opencv-doc),
GROUND_TRUTH tests/data/vtest_gt_subset.txt of this repository ("frame,id,left,top,width,height",
1-based pixels).

Packages (Debian): those of convert.py, and python3-opencv.
"""
import os
import sys

import cv2
import numpy as np

sys.dont_write_bytecode = True  # leave no __pycache__ in the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coreml_layers import ModelError, read_model  # noqa: E402
from reference import evaluate  # noqa: E402

TOLERANCE = 1e-4
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_VIDEO = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"
DEFAULT_TRUTH = os.path.join(REPO, "tests", "data", "vtest_gt_subset.txt")
TEMPLATE_SIDE, SEARCH_SIDE, CELL = 128, 256, 16
TEMPLATE_CONTEXT, SEARCH_CONTEXT = 0.2, 2.0
FRAMES_APART = 5


def crop_square(frame, box, context, side, padding):
    """The tracker's crop: the box grown by `context` times its size on each side, stretched onto
    side x side, outside the frame `padding`."""
    x, y, w, h = box
    wx, wy, ww, wh = x - context * w, y - context * h, w * (1 + 2 * context), h * (1 + 2 * context)
    sx, sy = side / ww, side / wh
    m = np.array([[sx, 0, -wx * sx], [0, sy, -wy * sy]], dtype=np.float64)
    out = cv2.warpAffine(frame, m, (side, side), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                         borderValue=padding)
    return out, (wx, wy, ww, wh)


def blob(bgr):
    """1 x 3 x S x S float RGB pixel values, as the tracker feeds the networks."""
    return bgr[:, :, ::-1].transpose(2, 0, 1)[None].astype(np.float32)


def worst_error(got, want):
    got = np.asarray(got, np.float64)
    return float(np.max(np.abs(got - want) / np.maximum(1.0, np.abs(want))))


def run_dnn(net, feeds, outputs):
    for name, value in feeds.items():
        net.setInput(np.ascontiguousarray(value, dtype=np.float32), name)
    return dict(zip(outputs, net.forward(outputs)))


def decode(cls, bbox):
    """Best cell's box (x, y, w, h) in search-crop pixels and its confidence."""
    rows, cols = cls.shape[-2], cls.shape[-1]
    n = rows * cols
    scores, dist = cls.reshape(-1)[:n], bbox.reshape(-1)[:4 * n]
    i = int(np.argmax(scores))
    px, py = (i % cols) * CELL, (i // cols) * CELL
    x1, y1 = px - dist[i], py - dist[n + i]
    x2, y2 = px + dist[2 * n + i], py + dist[3 * n + i]
    return (x1, y1, x2 - x1, y2 - y1), 1 / (1 + np.exp(-scores[i]))


def iou(a, b):
    ax2, ay2, bx2, by2 = a[0] + a[2], a[1] + a[3], b[0] + b[2], b[1] + b[3]
    iw, ih = max(0, min(ax2, bx2) - max(a[0], b[0])), max(0, min(ay2, by2) - max(a[1], b[1]))
    inter = iw * ih
    union = a[2] * a[3] + b[2] * b[3] - inter
    return inter / union if union > 0 else 0


def real_cases(video, truth_path, count):
    """Up to `count` (template crop, search crop, person's box in the search crop) triples."""
    truth = {}
    with open(truth_path) as f:
        for line in f:
            parts = line.strip().split(",")
            if len(parts) == 6:
                frame, pid = int(parts[0]), int(parts[1])
                left, top, w, h = (float(v) for v in parts[2:])
                truth.setdefault(frame, {})[pid] = (left - 1, top - 1, w, h)
    capture = cv2.VideoCapture(video)
    frames, last = {}, max(truth)
    n = 0
    while n < last:
        ok, image = capture.read()
        if not ok:
            break
        n += 1
        frames[n] = image
    cases = []
    for n in sorted(truth):
        later = n + FRAMES_APART
        if later not in truth or n not in frames or later not in frames:
            continue
        for pid, box in sorted(truth[n].items()):
            if pid not in truth[later] or len(cases) >= count:
                continue
            frame = frames[n]
            padding = tuple(float(v) for v in cv2.mean(frame)[:3])
            template, _ = crop_square(frame, box, TEMPLATE_CONTEXT, TEMPLATE_SIDE, padding)
            search, window = crop_square(frames[later], box, SEARCH_CONTEXT, SEARCH_SIDE, padding)
            tx, ty, tw, th = truth[later][pid]
            kx, ky = SEARCH_SIDE / window[2], SEARCH_SIDE / window[3]
            target = ((tx - window[0]) * kx, (ty - window[1]) * ky, tw * kx, th * ky)
            cases.append((f"frame {n}->{later} person {pid}", template, search, target))
    return cases


def main(argv):
    if len(argv) not in (3, 5):
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    source_dir, onnx_dir = argv[1], argv[2]
    video, truth = (argv[3], argv[4]) if len(argv) == 5 else (DEFAULT_VIDEO, DEFAULT_TRUTH)
    try:
        init_ref = read_model(os.path.join(source_dir, "TrackerInit.mlmodel"))
        track_ref = read_model(os.path.join(source_dir, "Tracker.mlmodel"))
    except ModelError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    init_net = cv2.dnn.readNetFromONNX(os.path.join(onnx_dir, "FEARTrackerInit.onnx"))
    track_net = cv2.dnn.readNetFromONNX(os.path.join(onnx_dir, "FEARTracker.onnx"))
    cv2.setNumThreads(2)

    rng = np.random.default_rng(29)
    cases = []
    for k in range(3):
        template = rng.integers(0, 256, (TEMPLATE_SIDE, TEMPLATE_SIDE, 3), dtype=np.uint8)
        search = rng.integers(0, 256, (SEARCH_SIDE, SEARCH_SIDE, 3), dtype=np.uint8)
        cases.append((f"random {k}", template, search, None))
    cases += real_cases(video, truth, 6)

    worst = 0.0
    held = 0
    for label, template, search, target in cases:
        ref_features = evaluate(init_ref, {"image": blob(template)})["features"]
        dnn_features = run_dnn(init_net, {"image": blob(template)}, ["features"])["features"]
        # The search network on the reference template, so each network is judged on its own.
        feeds = {"image": blob(search), "template_features": ref_features.astype(np.float32)}
        ref = evaluate(track_ref, feeds)
        dnn = run_dnn(track_net, feeds, ["cls", "bbox"])
        errors = {"features": worst_error(dnn_features, ref_features),
                  "cls": worst_error(dnn["cls"], ref["cls"]), "bbox": worst_error(dnn["bbox"], ref["bbox"])}
        worst = max(worst, *errors.values())
        line = f"{label:32s} " + " ".join(f"{k} {v:.2e}" for k, v in errors.items())
        if target is not None:
            box, confidence = decode(ref["cls"], ref["bbox"])
            overlap = iou(box, target)
            held += overlap >= 0.5
            line += f"  box IoU {overlap:.2f} confidence {confidence:.3f}"
        print(line)
    real = sum(1 for c in cases if c[3] is not None)
    print(f"worst difference {worst:.2e} (tolerance {TOLERANCE:g}); "
          f"real crops decoded onto their person (IoU >= 0.5): {held} of {real}")
    if not real:
        print(f"error: no real crops from {video} and {truth}", file=sys.stderr)
        return 1
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
