"""The part of the Core ML model file format that the tracker-model converter reads, and a decoder
for it.

A model file is one protocol-buffer message. Rather than compiling the format's full schemas, this
module declares only the messages and fields the converter understands (their field numbers and
wire types are those of the file format) and decodes the file's bytes against that declaration
itself. A field the declaration does not hold (another kind of layer or activation, quantised
weights, "same" padding, training parameters, a field of a newer format ...) stops the decoding
with a FormatError naming its place in the file, so nothing is silently skipped; so does a field
that repeats where the format allows one, or a value of the wrong wire type.

Decoded messages behave like read-only records: every declared field reads as its value or, when
absent from the file, as the format's default (0, "", False, an empty list, an empty message),
and `has(name)` tells whether the file holds it.
"""
import struct

import numpy as np

# Values of the enumerations the converter tests.
EXACT_ARRAY_MAPPING = 1   # NeuralNetwork.arrayInputShapeMapping: array inputs keep their own rank
RANK4_IMAGE_MAPPING = 1   # NeuralNetwork.imageInputShapeMapping: images are batch x C x H x W
COLOR_SPACE_RGB = 20      # ImageFeatureType.colorSpace
ARRAY_FLOAT32 = 65568     # ArrayFeatureType.dataType
UNARY_EXP = 4             # UnaryFunctionLayerParams.type

# Scalar kinds: varints, 32-bit floats, length-delimited text and bytes.
UINT, INT, BOOL, FLOAT, STRING, BYTES = "uint", "int", "bool", "float", "string", "bytes"
_DEFAULTS = {UINT: 0, INT: 0, BOOL: False, FLOAT: 0.0, STRING: "", BYTES: b""}
# A field: (name, kind or message name, repeated).
_ONE, _MANY = False, True

SCHEMA = {
    "Model": {
        1: ("specificationVersion", INT, _ONE),
        2: ("description", "ModelDescription", _ONE),
        500: ("neuralNetwork", "NeuralNetwork", _ONE),
    },
    "ModelDescription": {
        1: ("input", "FeatureDescription", _MANY),
        10: ("output", "FeatureDescription", _MANY),
        100: ("metadata", "Metadata", _ONE),
    },
    "FeatureDescription": {
        1: ("name", STRING, _ONE),
        2: ("shortDescription", STRING, _ONE),
        3: ("type", "FeatureType", _ONE),
    },
    "FeatureType": {
        4: ("imageType", "ImageFeatureType", _ONE),
        5: ("multiArrayType", "ArrayFeatureType", _ONE),
    },
    "ImageFeatureType": {
        1: ("width", INT, _ONE),
        2: ("height", INT, _ONE),
        3: ("colorSpace", UINT, _ONE),
    },
    "ArrayFeatureType": {
        1: ("shape", INT, _MANY),
        2: ("dataType", UINT, _ONE),
    },
    "Metadata": {
        1: ("shortDescription", STRING, _ONE),
        2: ("versionString", STRING, _ONE),
        3: ("author", STRING, _ONE),
        4: ("license", STRING, _ONE),
        100: ("userDefined", "MetadataEntry", _MANY),
    },
    "MetadataEntry": {
        1: ("key", STRING, _ONE),
        2: ("value", STRING, _ONE),
    },
    "NeuralNetwork": {
        1: ("layers", "NeuralNetworkLayer", _MANY),
        2: ("preprocessing", "NeuralNetworkPreprocessing", _MANY),
        5: ("arrayInputShapeMapping", UINT, _ONE),
        6: ("imageInputShapeMapping", UINT, _ONE),
    },
    "NeuralNetworkPreprocessing": {
        1: ("featureName", STRING, _ONE),
        10: ("scaler", "NeuralNetworkImageScaler", _ONE),
    },
    "NeuralNetworkImageScaler": {
        10: ("channelScale", FLOAT, _ONE),
        20: ("blueBias", FLOAT, _ONE),
        21: ("greenBias", FLOAT, _ONE),
        22: ("redBias", FLOAT, _ONE),
    },
    "NeuralNetworkLayer": {
        1: ("name", STRING, _ONE),
        2: ("input", STRING, _MANY),
        3: ("output", STRING, _MANY),
        4: ("inputTensor", "Tensor", _MANY),
        5: ("outputTensor", "Tensor", _MANY),
        # The layer's parameters, one of:
        100: ("convolution", "ConvolutionLayerParams", _ONE),
        130: ("activation", "ActivationParams", _ONE),
        220: ("unary", "UnaryFunctionLayerParams", _ONE),
        230: ("add", "AddLayerParams", _ONE),
        245: ("scale", "ScaleLayerParams", _ONE),
        320: ("concat", "ConcatLayerParams", _ONE),
        985: ("transpose", "TransposeLayerParams", _ONE),
        1045: ("batchedMatmul", "BatchedMatMulLayerParams", _ONE),
        1140: ("reshapeStatic", "ReshapeStaticLayerParams", _ONE),
    },
    "Tensor": {
        1: ("rank", UINT, _ONE),
        2: ("dimValue", INT, _MANY),
    },
    "ConvolutionLayerParams": {
        1: ("outputChannels", UINT, _ONE),
        2: ("kernelChannels", UINT, _ONE),
        10: ("nGroups", UINT, _ONE),
        20: ("kernelSize", UINT, _MANY),
        30: ("stride", UINT, _MANY),
        40: ("dilationFactor", UINT, _MANY),
        50: ("valid", "ValidPadding", _ONE),
        70: ("hasBias", BOOL, _ONE),
        90: ("weights", "WeightParams", _ONE),
        91: ("bias", "WeightParams", _ONE),
    },
    "ValidPadding": {
        1: ("paddingAmounts", "BorderAmounts", _ONE),
    },
    "BorderAmounts": {
        10: ("borderAmounts", "EdgeSizes", _MANY),
    },
    "EdgeSizes": {
        1: ("startEdgeSize", UINT, _ONE),
        2: ("endEdgeSize", UINT, _ONE),
    },
    "WeightParams": {
        1: ("floatValue", FLOAT, _MANY),
        2: ("float16Value", BYTES, _ONE),
    },
    "ActivationParams": {
        10: ("ReLU", "ActivationReLU", _ONE),
    },
    "ActivationReLU": {},
    "AddLayerParams": {},
    "ScaleLayerParams": {
        1: ("shapeScale", UINT, _MANY),
        2: ("scale", "WeightParams", _ONE),
        3: ("hasBias", BOOL, _ONE),
        4: ("shapeBias", UINT, _MANY),
        5: ("bias", "WeightParams", _ONE),
    },
    "ReshapeStaticLayerParams": {
        1: ("targetShape", INT, _MANY),
    },
    "TransposeLayerParams": {
        1: ("axes", UINT, _MANY),
    },
    "BatchedMatMulLayerParams": {},
    "ConcatLayerParams": {},
    "UnaryFunctionLayerParams": {
        1: ("type", UINT, _ONE),
        # alpha and epsilon belong to other unary functions; exp ignores them.
        2: ("alpha", FLOAT, _ONE),
        3: ("epsilon", FLOAT, _ONE),
        4: ("shift", FLOAT, _ONE),
        5: ("scale", FLOAT, _ONE),
    },
}

# Wire types: what each kind of field may arrive as. Repeated numbers may also come packed
# (length-delimited), which _decode handles apart.
_VARINT, _FIXED64, _LENGTH, _FIXED32 = 0, 1, 2, 5
_WIRE = {UINT: _VARINT, INT: _VARINT, BOOL: _VARINT, FLOAT: _FIXED32, STRING: _LENGTH, BYTES: _LENGTH}


class FormatError(Exception):
    """The bytes are not a message of the declared format; the message says where."""


class Message:
    """One decoded message: its declared fields as attributes, defaults where the file is silent."""

    def __init__(self, type_name):
        self._type = type_name
        self._present = set()
        for name, kind, repeated in SCHEMA[type_name].values():
            if repeated:
                value = []
            elif kind in _DEFAULTS:
                value = _DEFAULTS[kind]
            else:
                value = None  # an empty message, made when first read
            object.__setattr__(self, name, value)

    def __getattribute__(self, name):
        value = object.__getattribute__(self, name)
        if value is None and not name.startswith("_"):
            # An absent sub-message reads as an empty one, as the format's own readers give it.
            kind = next(k for n, k, _ in SCHEMA[self._type].values() if n == name)
            value = Message(kind)
            object.__setattr__(self, name, value)
        return value

    @property
    def type_name(self):
        return self._type

    def has(self, name):
        """Whether the file holds the field `name` of this message."""
        return name in self._present

    def present(self):
        """The names of the fields the file holds, in declaration order."""
        return [n for n, _, _ in SCHEMA[self._type].values() if n in self._present]


def _varint(data, pos, end, where):
    value, shift = 0, 0
    while True:
        if pos >= end or shift > 63:
            raise FormatError(f"{where}: a number runs past its end")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, pos
        shift += 7


def _scalar(kind, raw, where):
    """A varint's value as the field's kind; numbers are 64 bits wide on the wire."""
    raw &= (1 << 64) - 1
    if kind == INT:
        return raw - (1 << 64) if raw >> 63 else raw
    if kind == BOOL:
        if raw > 1:
            raise FormatError(f"{where}: {raw} is not a truth value")
        return bool(raw)
    return raw


def _packed(kind, data, where):
    """The values of a packed repeated number field."""
    if kind == FLOAT:
        if len(data) % 4:
            raise FormatError(f"{where}: {len(data)} bytes of packed floats")
        return np.frombuffer(data, dtype="<f4").tolist()
    values, pos = [], 0
    while pos < len(data):
        raw, pos = _varint(data, pos, len(data), where)
        values.append(_scalar(kind, raw, where))
    return values


def _decode(type_name, data, start, end, path):
    message = Message(type_name)
    fields = SCHEMA[type_name]
    pos = start
    while pos < end:
        key, pos = _varint(data, pos, end, path)
        number, wire = key >> 3, key & 7
        if number not in fields:
            raise FormatError(f"{path}: field {number} of {type_name} is not supported")
        name, kind, repeated = fields[number]
        where = f"{path}.{name}"
        if not repeated and name in message._present:
            raise FormatError(f"{where}: given twice")
        message._present.add(name)
        if wire == _LENGTH:
            size, pos = _varint(data, pos, end, where)
            if pos + size > end:
                raise FormatError(f"{where}: runs past the end of its message")
            body, pos = (pos, pos + size), pos + size
            if kind in SCHEMA:
                value = _decode(kind, data, body[0], body[1],
                                f"{where}[{len(getattr(message, name))}]" if repeated else where)
            elif kind in (STRING, BYTES):
                value = bytes(data[body[0]:body[1]])
                if kind == STRING:
                    try:
                        value = value.decode("utf-8")
                    except UnicodeDecodeError:
                        raise FormatError(f"{where}: text that is not UTF-8") from None
            elif repeated:
                getattr(message, name).extend(_packed(kind, bytes(data[body[0]:body[1]]), where))
                continue
            else:
                raise FormatError(f"{where}: a {kind} field given as bytes")
        elif wire == _WIRE.get(kind) == _VARINT:
            raw, pos = _varint(data, pos, end, where)
            value = _scalar(kind, raw, where)
        elif wire == _WIRE.get(kind) == _FIXED32:
            if pos + 4 > end:
                raise FormatError(f"{where}: runs past the end of its message")
            value, pos = struct.unpack_from("<f", data, pos)[0], pos + 4
        else:
            raise FormatError(f"{where}: wire type {wire} where a {kind} was expected")
        if repeated:
            getattr(message, name).append(value)
        else:
            object.__setattr__(message, name, value)
    if pos != end:
        raise FormatError(f"{path}: runs past the end of its message")
    return message


def decode_model(data):
    """The Model message held by the bytes of a model file."""
    return _decode("Model", memoryview(data), 0, len(data), "model")
