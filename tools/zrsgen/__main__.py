"""Runs the command line (cli.py): python3 tools/zrsgen COMMAND ..., or
python3 -m zrsgen COMMAND ... with tools/ on the module path.
"""
import os
import sys

if not __package__:
    # Run as a folder: the package is imported from tools/, not from here.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from zrsgen.cli import main  # noqa: E402

sys.exit(main())
