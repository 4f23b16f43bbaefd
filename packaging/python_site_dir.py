"""Prints the directory where this Python finds modules installed under PREFIX.

Usage: python3 python_site_dir.py PREFIX

The directories the interpreter searches decide: Debian's python3 takes the
modules of packages from /usr/lib/python3/dist-packages and local ones from
/usr/local/lib/python3.X/dist-packages, while its sysconfig default names
PREFIX/local/lib/... for any PREFIX. A prefix it does not search gets the
layout of a Python installed there, which a virtual environment made there
also has.
"""

import os
import site
import sys
import sysconfig


def site_dir(prefix: str) -> str:
    """The module directory under prefix that this interpreter searches, if any."""
    prefix = os.path.normpath(os.path.abspath(prefix))
    searched = site.getsitepackages() + [site.getusersitepackages()]
    for directory in searched:
        relative = os.path.relpath(os.path.normpath(directory), prefix)
        # Directly under the prefix's library directory: /usr/local/lib/...
        # belongs to /usr/local, not to /usr.
        if relative.split(os.sep)[0] in ("lib", sys.platlibdir):
            return directory
    own_layout = {"base": prefix, "platbase": prefix}
    return sysconfig.get_path("purelib", "posix_prefix", vars=own_layout)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python_site_dir.py PREFIX")
    print(site_dir(sys.argv[1]))
