"""A plain numpy evaluator of a network read by coreml_layers, for checking the ONNX conversion.

It follows the Core ML layer definitions directly (explicit zero padding then a valid grouped
convolution, channel-axis concatenation, row-major static reshapes ...) in float64, and shares
nothing with the ONNX writer but the parsed layers. Slow and simple on purpose.
"""
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from coreml_layers import ImageInput


def _conv(x, p):
    w = p["weights"].astype(np.float64)
    groups = p["groups"]
    (top, bottom), (left, right) = p["pads"]
    sh, sw = p["stride"]
    dh, dw = p["dilation"]
    out_c, k_c, kh, kw = w.shape
    n, c, _, _ = x.shape
    if c != k_c * groups:
        raise ValueError(f"convolution expects {k_c * groups} channels, got {c}")
    x = np.pad(x, ((0, 0), (0, 0), (top, bottom), (left, right)))
    span_h, span_w = (kh - 1) * dh + 1, (kw - 1) * dw + 1
    # windows[n, c, y, x, i, j] = x[n, c, y*sh + i*dh, x*sw + j*dw]
    windows = sliding_window_view(x, (span_h, span_w), axis=(2, 3))[:, :, ::sh, ::sw, ::dh, ::dw]
    oh, ow = windows.shape[2], windows.shape[3]
    windows = windows.reshape(n, groups, k_c, oh, ow, kh, kw)
    w = w.reshape(groups, out_c // groups, k_c, kh, kw)
    y = np.einsum("ngcyxij,gocij->ngoyx", windows, w, optimize=True).reshape(n, out_c, oh, ow)
    if p["bias"] is not None:
        y = y + p["bias"].astype(np.float64).reshape(1, out_c, 1, 1)
    return y


def _scale(x, p):
    y = x * p["scale"].astype(np.float64)
    if p["bias"] is not None:
        y = y + p["bias"].astype(np.float64)
    return y


def _apply(layer, args):
    kind, p = layer.kind, layer.params
    if kind == "conv":
        return _conv(args[0], p)
    if kind == "relu":
        return np.maximum(args[0], 0)
    if kind == "add":
        y = args[0]
        for a in args[1:]:
            y = y + a
        return y
    if kind == "scale":
        return _scale(args[0], p)
    if kind == "reshape":
        return args[0].reshape(p["shape"])
    if kind == "transpose":
        return np.transpose(args[0], p["axes"])
    if kind == "matmul":
        return np.matmul(args[0], args[1])
    if kind == "concat":
        return np.concatenate(args, axis=-3)
    if kind == "exp":
        return np.exp(p["scale"] * args[0] + p["shift"])
    raise ValueError(f"layer {layer.name}: no evaluation for {kind}")


def evaluate(network, feeds):
    """The network's outputs (float64 arrays by name) for `feeds`: every image input as a
    1 x 3 x H x W array of RGB pixel values 0...255, every array input in its declared shape."""
    blobs = {}
    for spec in network.inputs:
        value = np.asarray(feeds[spec.name], dtype=np.float64)
        if isinstance(spec, ImageInput):  # the image scaler comes first
            if value.shape != (1, 3, spec.height, spec.width):
                raise ValueError(f"{spec.name}: expected 1x3x{spec.height}x{spec.width}, got {value.shape}")
            value = value * spec.scale + np.asarray(spec.bias, dtype=np.float64).reshape(1, 3, 1, 1)
        elif value.shape != spec.shape:
            raise ValueError(f"{spec.name}: expected {spec.shape}, got {value.shape}")
        blobs[spec.name] = value
    for layer in network.layers:
        results = _apply(layer, [blobs[name] for name in layer.inputs])
        blobs[layer.outputs[0]] = results
    return {name: blobs[name] for name in network.outputs}
