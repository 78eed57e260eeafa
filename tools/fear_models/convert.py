#!/usr/bin/python3
"""Converts the two Core ML models of the FEAR-XS tracker into the ONNX models the "fear"
hot-path tracker loads through OpenCV's cv::dnn.

    tools/fear_models/convert.py SOURCE_DIR OUTPUT_DIR

SOURCE_DIR holds TrackerInit.mlmodel (template network) and Tracker.mlmodel (search network);
OUTPUT_DIR receives FEARTrackerInit.onnx and FEARTracker.onnx (App/Resources/Models/FEAR/ in
the repository). Run by hand; the build never runs it. Check the result with verify.py.

Packages (Debian): python3, python3-numpy, python3-onnx.

What the ONNX models hold is exactly the layers of the files (see coreml_layers.py for what is
understood and refused), with float16 weights widened to float32. Each image input becomes a
1 x 3 x H x W float tensor of RGB pixel values 0...255 followed by the file's image scaler
(multiply, then add a bias per channel), so the caller feeds plain pixels. Array inputs keep
their declared shapes; outputs keep their names.
"""
import hashlib
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.dont_write_bytecode = True  # leave no __pycache__ in the checkout
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coreml_layers import ImageInput, ModelError, read_model  # noqa: E402

OPSET = 11
IR_VERSION = 7

# Source file -> ONNX file, and the interface the tracker relies on: inputs (image side or
# array shape) and output names.
MODELS = [
    ("TrackerInit.mlmodel", "FEARTrackerInit.onnx", {"image": 128}, ["features"]),
    ("Tracker.mlmodel", "FEARTracker.onnx", {"image": 256, "template_features": (1, 256, 8, 8)}, ["cls", "bbox"]),
]


class _Graph:
    def __init__(self):
        self.nodes, self.initializers, self.ranks = [], [], {}
        self._tensors, self._nodes = set(), set()

    @staticmethod
    def _fresh(base, taken):
        name, k = base, 1
        while name in taken:
            name, k = f"{base}_{k}", k + 1
        taken.add(name)
        return name

    def unique(self, base):
        """A tensor name not used yet."""
        return self._fresh(base, self._tensors)

    def constant(self, base, array):
        name = self.unique(base)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def node(self, op, inputs, output, name, **attrs):
        self.nodes.append(helper.make_node(op, inputs, [output], name=self._fresh(name, self._nodes), **attrs))
        return output


def _broadcastable(array, rank):
    """`array` (shape [1] or [C, H, W]) shaped to broadcast over the last axes of a rank-`rank` tensor."""
    if array.shape == (1,):
        return array.reshape(())
    return array.reshape((1,) * (rank - array.ndim) + array.shape)


def _add_layer(g, layer, names):
    """Appends the ONNX nodes of one layer; `names` maps the file's blob names to ONNX tensors."""
    x = [names[i] for i in layer.inputs]
    out = layer.outputs[0]
    rank = g.ranks[x[0]]
    p = layer.params
    kind = layer.kind
    if kind == "conv":
        if rank != 4:
            raise ModelError(f"layer {layer.name}: convolution of a rank-{rank} tensor")
        args = x + [g.constant(layer.name + "_weights", p["weights"])]
        if p["bias"] is not None:
            args.append(g.constant(layer.name + "_bias", p["bias"]))
        (top, bottom), (left, right) = p["pads"]
        g.node("Conv", args, out, layer.name, kernel_shape=list(p["weights"].shape[2:]), strides=list(p["stride"]),
               dilations=list(p["dilation"]), group=p["groups"], pads=[top, left, bottom, right])
    elif kind == "relu":
        g.node("Relu", x, out, layer.name)
    elif kind == "add":
        acc = x[0]
        for k, other in enumerate(x[1:]):
            target = out if k == len(x) - 2 else g.unique(f"{layer.name}_partial")
            acc = g.node("Add", [acc, other], target, layer.name)
        rank = max(g.ranks[i] for i in x)
    elif kind == "scale":
        if rank < 3:
            raise ModelError(f"layer {layer.name}: scale of a rank-{rank} tensor")
        scaled = out if p["bias"] is None else g.unique(layer.name + "_scaled")
        g.node("Mul", [x[0], g.constant(layer.name + "_scale", _broadcastable(p["scale"], rank))], scaled, layer.name)
        if p["bias"] is not None:
            g.node("Add", [scaled, g.constant(layer.name + "_bias", _broadcastable(p["bias"], rank))], out, layer.name)
    elif kind == "reshape":
        g.node("Reshape", [x[0], g.constant(layer.name + "_shape", np.asarray(p["shape"], np.int64))], out, layer.name)
        rank = len(p["shape"])
    elif kind == "transpose":
        if len(p["axes"]) != rank:
            raise ModelError(f"layer {layer.name}: {len(p['axes'])} axes for a rank-{rank} tensor")
        g.node("Transpose", x, out, layer.name, perm=list(p["axes"]))
    elif kind == "matmul":
        g.node("MatMul", x, out, layer.name)
        rank = max(g.ranks[i] for i in x)
    elif kind == "concat":
        if rank < 3 or any(g.ranks[i] != rank for i in x):
            raise ModelError(f"layer {layer.name}: channel concatenation needs inputs of one rank >= 3")
        g.node("Concat", x, out, layer.name, axis=rank - 3)
    elif kind == "exp":
        arg = x[0]
        if p["scale"] != 1.0:
            arg = g.node("Mul", [arg, g.constant(layer.name + "_scale", np.float32(p["scale"]))],
                         g.unique(layer.name + "_scaled"), layer.name)
        if p["shift"] != 0.0:
            arg = g.node("Add", [arg, g.constant(layer.name + "_shift", np.float32(p["shift"]))],
                         g.unique(layer.name + "_shifted"), layer.name)
        g.node("Exp", [arg], out, layer.name)
    else:
        raise ModelError(f"layer {layer.name}: no ONNX form for {kind}")
    g.ranks[out] = rank
    names[out] = out


def to_onnx(network, source_path):
    """The ONNX model of `network`, read from the file at `source_path`."""
    g = _Graph()
    names, graph_inputs = {}, []
    for spec in network.inputs:
        g.unique(spec.name)
        if isinstance(spec, ImageInput):
            graph_inputs.append(helper.make_tensor_value_info(spec.name, TensorProto.FLOAT,
                                                              [1, 3, spec.height, spec.width]))
            scaled = spec.name
            if spec.scale != 1.0:
                scaled = g.node("Mul", [scaled, g.constant(spec.name + "_channel_scale", np.float32(spec.scale))],
                                g.unique(spec.name + "_times_scale"), spec.name + "_scaler")
            bias = np.asarray(spec.bias, np.float32).reshape(1, 3, 1, 1)
            names[spec.name] = g.node("Add", [scaled, g.constant(spec.name + "_channel_bias", bias)],
                                      g.unique(spec.name + "_preprocessed"), spec.name + "_scaler")
            g.ranks[names[spec.name]] = 4
        else:
            graph_inputs.append(helper.make_tensor_value_info(spec.name, TensorProto.FLOAT, list(spec.shape)))
            names[spec.name] = spec.name
            g.ranks[spec.name] = len(spec.shape)
    for layer in network.layers:
        for out in layer.outputs:
            g.unique(out)
        _add_layer(g, layer, names)
    outputs = [helper.make_tensor_value_info(name, TensorProto.FLOAT, None) for name in network.outputs]
    with open(source_path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    graph = helper.make_graph(g.nodes, os.path.splitext(os.path.basename(source_path))[0], graph_inputs, outputs,
                              g.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="tools/fear_models/convert.py",
                              doc_string=network.description + " (converted; MIT licence, see LICENSE)")
    model.ir_version = IR_VERSION
    helper.set_model_props(model, {"source": os.path.basename(source_path), "source_sha256": digest})
    model = onnx.shape_inference.infer_shapes(model)
    inferred = {v.name: v for v in model.graph.value_info}
    for out in model.graph.output:
        if out.name in inferred:
            out.type.CopyFrom(inferred[out.name].type)
    onnx.checker.check_model(model)
    return model


def check_interface(network, inputs, outputs, source):
    """Refuses a network whose inputs and outputs are not the ones the tracker feeds and reads."""
    found = {}
    for spec in network.inputs:
        found[spec.name] = (spec.width if spec.width == spec.height else (spec.width, spec.height)) \
            if isinstance(spec, ImageInput) else spec.shape
    if found != inputs or sorted(network.outputs) != sorted(outputs):
        raise ModelError(f"{source}: inputs {found} and outputs {network.outputs}, expected {inputs} and {outputs}")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    source_dir, output_dir = argv[1], argv[2]
    os.makedirs(output_dir, exist_ok=True)
    try:
        for source_name, output_name, inputs, outputs in MODELS:
            source = os.path.join(source_dir, source_name)
            network = read_model(source)
            check_interface(network, inputs, outputs, source)
            model = to_onnx(network, source)
            target = os.path.join(output_dir, output_name)
            onnx.save(model, target)
            shapes = {o.name: [d.dim_value for d in o.type.tensor_type.shape.dim] for o in model.graph.output}
            print(f"{source} -> {target}: {len(network.layers)} layers, {len(model.graph.node)} nodes, outputs {shapes}")
    except (ModelError, OSError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
