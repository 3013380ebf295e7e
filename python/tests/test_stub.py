"""The type stub and the docstrings describe the module as it is."""

import ast
from pathlib import Path

import pytest

import kt46va32

STUB = Path(kt46va32.__file__).with_name("__init__.pyi")
# Names the stub defines for its own annotations only.
STUB_ALIASES = {"BytesLike", "LostMask", "Samples", "Level", "Concealment", "Signal"}


def stub_tree():
    return ast.parse(STUB.read_text())


def functions(body):
    return {node.name: node for node in body if isinstance(node, ast.FunctionDef)}


def stub_codec():
    return next(
        node for node in stub_tree().body if isinstance(node, ast.ClassDef) and node.name == "Codec"
    )


def parameters(function):
    """Names and default values of a function's parameters, as source text; the keyword-only
    ones follow a "*"."""
    arguments = function.args
    defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults
    named = list(zip(arguments.args, defaults))
    if arguments.kwonlyargs:
        named += [(None, None), *zip(arguments.kwonlyargs, arguments.kw_defaults)]
    return [
        ("*" if argument is None else argument.arg, None if default is None else ast.unparse(default))
        for argument, default in named
    ]


def docstring_signature(value):
    """The signature line that opens a docstring, parsed as a function definition."""
    line = value.__doc__.splitlines()[0]
    return ast.parse(f"def {line}: ...").body[0]


def test_the_package_carries_the_stub_and_the_typed_marker():
    assert STUB.is_file() and STUB.with_name("py.typed").is_file()


def test_the_stub_names_what_the_module_exports():
    names = set()
    for node in stub_tree().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets)
    assert names - STUB_ALIASES == set(kt46va32.__all__)
    methods = {name for name in functions(stub_codec().body) if not name.startswith("_")}
    assert methods == {name for name in dir(kt46va32.Codec) if not name.startswith("_")}


STUB_FUNCTIONS = [
    *[(name, getattr(kt46va32, name))
      for name in ["encode", "decode", "roundtrip", "read_bitstream", "write_bitstream",
                   "capture_streams", "decode_capture"]],
    *[(f"Codec.{name}", getattr(kt46va32.Codec, name))
      for name in ["__init__", "encode", "decode", "conceal", "reset_encoder", "reset_decoder",
                   "close"]],
]


@pytest.mark.parametrize("name, value", STUB_FUNCTIONS, ids=[name for name, _ in STUB_FUNCTIONS])
def test_stub_and_docstring_give_the_same_parameters(name, value):
    owner = functions(stub_codec().body) if name.startswith("Codec.") else functions(stub_tree().body)
    stub = owner[name.split(".")[-1]]
    documented = docstring_signature(value)
    assert documented.name == stub.name
    assert parameters(documented) == parameters(stub)
    assert len(value.__doc__.splitlines()) > 2, "the docstring says what the call does"
