"""Reads a Core ML neural-network model file into a plain, checked description of its layers.

The file is decoded by coreml_format.py, which declares only what the tracker models hold:
convolution, ReLU activation, add, scale, reshapeStatic, transpose, batchedMatmul, concat and the
exp unary layer, with an image scaler on each image input. Any other field the file holds (another
layer or activation, quantised weights, "same" padding, a deconvolution, a field of a newer
format ...) stops the reading with a ModelError naming its place, rather than being converted
wrongly; this module then checks the values of the fields it does know.

The description (Network) is what both the ONNX writer and the numpy reference evaluator work
from; neither looks at the decoded messages.
"""
import dataclasses

import numpy as np

import coreml_format as fmt


class ModelError(Exception):
    """The file is not a model this reader understands; the message says where and why."""


@dataclasses.dataclass
class ImageInput:
    name: str
    width: int
    height: int
    # Preprocessing of the 0...255 pixel values, per RGB channel: y = scale * x + bias[c].
    scale: float
    bias: tuple  # (red, green, blue)


@dataclasses.dataclass
class ArrayInput:
    name: str
    shape: tuple


@dataclasses.dataclass
class Layer:
    name: str
    kind: str     # conv, relu, add, scale, reshape, transpose, matmul, concat, exp
    inputs: list
    outputs: list
    params: dict  # kind-specific; weights as float32 numpy arrays


@dataclasses.dataclass
class Network:
    inputs: list   # ImageInput / ArrayInput, in the file's order
    outputs: list  # output names, in the file's order
    layers: list
    description: str


# The fields of which a message holds at most one, by the name the format gives the choice.
_LAYER_KINDS = ("convolution", "activation", "add", "scale", "reshapeStatic", "transpose", "batchedMatmul",
                "concat", "unary")


def _one_of(message, names, where):
    """The one field of `names` that `message` holds, or None; holding two is refused."""
    held = [n for n in names if message.has(n)]
    if len(held) > 1:
        raise ModelError(f"{where}: both {held[0]} and {held[1]}")
    return held[0] if held else None


def _weights(params, count, where):
    """The float32 values of a WeightParams, which must hold exactly `count` of them."""
    if len(params.floatValue) and len(params.float16Value):
        raise ModelError(f"{where}: both float and float16 values")
    if len(params.float16Value):
        values = np.frombuffer(params.float16Value, dtype="<f2").astype(np.float32)
    else:
        values = np.asarray(params.floatValue, dtype=np.float32)
    if values.size != count:
        raise ModelError(f"{where}: {values.size} values where {count} were expected")
    return values


def _pair(values, where, what):
    if len(values) != 2:
        raise ModelError(f"{where}: {what} must have two entries, has {len(values)}")
    return int(values[0]), int(values[1])


def _conv(p, where):
    out_c, k_c, groups = int(p.outputChannels), int(p.kernelChannels), int(p.nGroups) or 1
    kh, kw = _pair(p.kernelSize, where, "kernelSize")
    sh, sw = _pair(p.stride, where, "stride")
    dh, dw = _pair(p.dilationFactor, where, "dilationFactor")
    if min(out_c, k_c, kh, kw, sh, sw, dh, dw) < 1 or out_c % groups:
        raise ModelError(f"{where}: inconsistent sizes")
    if not p.has("valid"):
        raise ModelError(f"{where}: only explicit (valid) padding is supported")
    edges = list(p.valid.paddingAmounts.borderAmounts)
    if len(edges) not in (0, 2):
        raise ModelError(f"{where}: padding must name height and width")
    # (top, bottom), (left, right)
    pads = ((0, 0), (0, 0)) if not edges else tuple((int(e.startEdgeSize), int(e.endEdgeSize)) for e in edges)
    weights = _weights(p.weights, out_c * k_c * kh * kw, where + ".weights").reshape(out_c, k_c, kh, kw)
    bias = _weights(p.bias, out_c, where + ".bias") if p.hasBias else None
    if not p.hasBias and (len(p.bias.floatValue) or len(p.bias.float16Value)):
        raise ModelError(f"{where}: bias values without hasBias")
    return {"weights": weights, "bias": bias, "groups": groups, "stride": (sh, sw), "dilation": (dh, dw),
            "pads": pads}


def _scale(p, where):
    shape = tuple(int(d) for d in p.shapeScale) or (1,)
    scale = _weights(p.scale, int(np.prod(shape)), where + ".scale").reshape(shape)
    bias = None
    if p.hasBias:
        bias_shape = tuple(int(d) for d in p.shapeBias) or (1,)
        bias = _weights(p.bias, int(np.prod(bias_shape)), where + ".bias").reshape(bias_shape)
    elif len(p.shapeBias) or len(p.bias.floatValue) or len(p.bias.float16Value):
        raise ModelError(f"{where}: bias values without hasBias")
    for s in [shape] + ([bias.shape] if bias is not None else []):
        if len(s) not in (1, 3) or (len(s) == 1 and s[0] != 1):
            raise ModelError(f"{where}: scale and bias shapes must be [1] or [C, H, W], not {list(s)}")
    return {"scale": scale, "bias": bias}


def _layer(layer, where):
    kind = _one_of(layer, _LAYER_KINDS, where)
    if kind is None:
        raise ModelError(f"{where}: a layer without parameters")
    p = getattr(layer, kind)
    inputs, outputs = list(layer.input), list(layer.output)
    single = len(inputs) == 1 and len(outputs) == 1
    if kind == "convolution" and single:
        return Layer(layer.name, "conv", inputs, outputs, _conv(p, where))
    if kind == "activation" and not p.has("ReLU"):
        raise ModelError(f"{where}: an activation without its function")
    if kind == "activation" and single:
        return Layer(layer.name, "relu", inputs, outputs, {})
    if kind == "add" and len(inputs) >= 2 and len(outputs) == 1:
        return Layer(layer.name, "add", inputs, outputs, {})
    if kind == "scale" and single:
        return Layer(layer.name, "scale", inputs, outputs, _scale(p, where))
    if kind == "reshapeStatic" and single:
        shape = tuple(int(d) for d in p.targetShape)
        if not shape or 0 in shape or any(d < -1 for d in shape) or shape.count(-1) > 1:
            raise ModelError(f"{where}: unsupported target shape {list(shape)}")
        return Layer(layer.name, "reshape", inputs, outputs, {"shape": shape})
    if kind == "transpose" and single:
        axes = tuple(int(a) for a in p.axes)
        if sorted(axes) != list(range(len(axes))):
            raise ModelError(f"{where}: axes {list(axes)} are not a permutation")
        return Layer(layer.name, "transpose", inputs, outputs, {"axes": axes})
    if kind == "batchedMatmul" and len(inputs) == 2 and len(outputs) == 1:
        return Layer(layer.name, "matmul", inputs, outputs, {})
    if kind == "concat" and len(inputs) >= 2 and len(outputs) == 1:
        return Layer(layer.name, "concat", inputs, outputs, {})
    if kind == "unary" and single:
        if p.type != fmt.UNARY_EXP:
            raise ModelError(f"{where}: unary function {p.type} is not supported (exp is {fmt.UNARY_EXP})")
        return Layer(layer.name, "exp", inputs, outputs, {"scale": float(p.scale), "shift": float(p.shift)})
    raise ModelError(f"{where}: {kind} with {len(inputs)} inputs and {len(outputs)} outputs is not supported")


def read_model(path):
    """Parses and checks the model file at `path`; raises ModelError on anything unsupported."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        model = fmt.decode_model(data)
    except fmt.FormatError as e:
        raise ModelError(f"{path}: {e}") from None
    if not model.has("neuralNetwork"):
        raise ModelError(f"{path}: not a neural network")
    nn = model.neuralNetwork
    if nn.arrayInputShapeMapping != fmt.EXACT_ARRAY_MAPPING:
        raise ModelError("model: only exact array shapes are supported")
    if nn.imageInputShapeMapping != fmt.RANK4_IMAGE_MAPPING:
        raise ModelError("model: only rank-4 image inputs are supported")

    scalers = {}
    for i, pre in enumerate(nn.preprocessing):
        if not pre.has("scaler") or pre.featureName in scalers:
            raise ModelError(f"model.preprocessing[{i}]: one image scaler per input is supported")
        scalers[pre.featureName] = pre.scaler

    inputs = []
    for i, feature in enumerate(model.description.input):
        where = f"model.description.input[{i}] ({feature.name})"
        kind = _one_of(feature.type, ("imageType", "multiArrayType"), where)
        if kind == "imageType":
            image = feature.type.imageType
            if image.colorSpace != fmt.COLOR_SPACE_RGB:
                raise ModelError(f"{where}: only RGB images are supported")
            s = scalers.pop(feature.name, None)
            if s is None:
                scale, bias = 1.0, (0.0, 0.0, 0.0)
            elif s.channelScale == 0:
                raise ModelError(f"{where}: an image scaler without a channel scale")
            else:
                scale, bias = float(s.channelScale), (float(s.redBias), float(s.greenBias), float(s.blueBias))
            inputs.append(ImageInput(feature.name, int(image.width), int(image.height), scale, bias))
        elif kind == "multiArrayType":
            array = feature.type.multiArrayType
            if array.dataType != fmt.ARRAY_FLOAT32 or not len(array.shape):
                raise ModelError(f"{where}: only float32 arrays of a fixed shape are supported")
            inputs.append(ArrayInput(feature.name, tuple(int(d) for d in array.shape)))
        else:
            raise ModelError(f"{where}: {kind} inputs are not supported")
    if scalers:
        raise ModelError(f"model.preprocessing: no image input named {sorted(scalers)}")

    outputs = []
    for i, feature in enumerate(model.description.output):
        array = feature.type.multiArrayType
        if not feature.type.has("multiArrayType") or feature.type.has("imageType") \
                or array.dataType != fmt.ARRAY_FLOAT32:
            raise ModelError(f"model.description.output[{i}] ({feature.name}): only float32 arrays are supported")
        outputs.append(feature.name)

    layers = [_layer(layer, f"model.layers[{i}] ({layer.name})") for i, layer in enumerate(nn.layers)]
    known = {x.name for x in inputs}
    for layer in layers:
        for name in layer.inputs:
            if name not in known:
                raise ModelError(f"layer {layer.name}: input {name} is not produced before it")
        for name in layer.outputs:
            if name in known:
                raise ModelError(f"layer {layer.name}: output {name} is produced twice")
            known.add(name)
    missing = [o for o in outputs if o not in known]
    if missing:
        raise ModelError(f"model: outputs {missing} are produced by no layer")
    return Network(inputs, outputs, layers, model.description.metadata.shortDescription)
