"""Builds the one module textpeek.py into the package ``textpeek``.

Type checkers read the types of installed code only from a package that holds
a ``py.typed`` marker (PEP 561), never from a single module, so the wheel
holds ``textpeek/__init__.py`` with ``py.typed`` beside it. Everything else
is in pyproject.toml.
"""

import os
from typing import List

from setuptools import setup
from setuptools.command.build_py import build_py

MODULE = "textpeek"
MARKER = "py.typed"


class BuildAsPackage(build_py):
    """build_py that puts the module into a package of its name, with the marker."""

    def get_module_outfile(self, build_dir: str, package: List[str], module: str) -> str:
        # A top-level module comes with the package [""] or [].
        if module == MODULE and not "".join(package):
            return os.path.join(build_dir, MODULE, "__init__.py")
        return str(super().get_module_outfile(build_dir, package, module))

    def run(self) -> None:
        super().run()
        self.copy_file(MARKER, self._marker_outfile())

    def get_outputs(self, include_bytecode: bool = True) -> List[str]:
        return [*super().get_outputs(include_bytecode), self._marker_outfile()]

    def _marker_outfile(self) -> str:
        return os.path.join(self.build_lib, MODULE, MARKER)


setup(cmdclass={"build_py": BuildAsPackage})
