#!/usr/bin/python3
"""Writes two tiny networks with the model-based tracker's inputs and outputs, for its tests.

FEARTrackerInit.onnx: "image" 1x3x128x128 -> "features" 1x1x16x16, a constant template
(zero weights, bias TEMPLATE_BIAS).
FEARTracker.onnx: "image" 1x3x256x256 (pixel values 0...255), "template_features" 1x1x16x16 ->
  "cls"  1x1x16x16: per 16x16 cell, 10 x (mean of the cell's values) / 255 - 5 + template, so a
         white cell scores +5 (confidence 0.993) and a black one -5;
  "bbox" 1x4x16x16: constant distances (left, top, right, bottom) = BBOX.
Usage: make_fear_fixtures.py OUTPUT_DIR
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

TEMPLATE_BIAS = 0.0
BBOX = [0.0, 0.0, 32.0, 48.0]


def conv(name, inp, out, weights, bias, kernel, stride):
    w = numpy_helper.from_array(np.asarray(weights, dtype=np.float32), name + "_w")
    b = numpy_helper.from_array(np.asarray(bias, dtype=np.float32), name + "_b")
    node = helper.make_node("Conv", [inp, w.name, b.name], [out], kernel_shape=[kernel, kernel],
                            strides=[stride, stride], pads=[0, 0, 0, 0])
    return node, [w, b]


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    # Written aside and renamed: the same test binary may run twice at once (ctest runs it again
    # on the portable kernels), and a reader must never see a half-written file.
    partial = f"{path}.{os.getpid()}.partial"
    onnx.save(model, partial)
    os.replace(partial, path)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    node, inits = conv("t", "image", "features", np.zeros((1, 3, 8, 8)), [TEMPLATE_BIAS], 8, 8)
    save(helper.make_graph([node], "fear_init",
                           [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 128, 128])],
                           [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, 1, 16, 16])],
                           inits),
         os.path.join(out_dir, "FEARTrackerInit.onnx"))

    score, score_inits = conv("s", "image", "score", np.full((1, 3, 16, 16), 10.0 / (3 * 16 * 16 * 255)), [-5.0], 16, 16)
    box, box_inits = conv("b", "image", "bbox", np.zeros((4, 3, 16, 16)), BBOX, 16, 16)
    add = helper.make_node("Add", ["score", "template_features"], ["cls"])
    save(helper.make_graph([score, box, add], "fear_track",
                           [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 256, 256]),
                            helper.make_tensor_value_info("template_features", TensorProto.FLOAT, [1, 1, 16, 16])],
                           [helper.make_tensor_value_info("cls", TensorProto.FLOAT, [1, 1, 16, 16]),
                            helper.make_tensor_value_info("bbox", TensorProto.FLOAT, [1, 4, 16, 16])],
                           score_inits + box_inits),
         os.path.join(out_dir, "FEARTracker.onnx"))


if __name__ == "__main__":
    main(sys.argv[1])
