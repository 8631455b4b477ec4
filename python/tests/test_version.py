"""The package, the library and the varnel program are of one version, and the program
reaches the package's commands."""

import os
import re
import subprocess

import varnel
from varnel import _locate

from conftest import REPOSITORY


def test_package_version_is_the_project_version():
    cmake = (REPOSITORY / "CMakeLists.txt").read_text()
    project = re.search(r"project\(varnel VERSION ([0-9.]+)", cmake).group(1)
    assert varnel.__version__ == project
    cli = subprocess.run([str(_locate.cli_path()), "--version"], capture_output=True, text=True)
    assert cli.stdout.split()[1] == varnel.__version__, cli.stdout


def test_the_program_hands_its_other_commands_to_the_package(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    cli = str(_locate.cli_path())
    shown = subprocess.run([cli, "rms", "--help"], capture_output=True, text=True, env=env,
                           cwd=tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.startswith("usage: varnel rms"), shown.stdout
    unknown = subprocess.run([cli, "solve"], capture_output=True, text=True, env=env,
                             cwd=tmp_path)
    assert unknown.returncode == 64
    assert "unknown command 'solve'" in unknown.stderr
    listed = subprocess.run([cli, "--help"], capture_output=True, text=True, env=env).stdout
    for command in ("forward", "invert", "import", "errors", "clean", "plot", "fit", "rms",
                    "export", "report", "doi", "timelapse", "batch"):
        assert f"  {command}" in listed or f"varnel {command}" in listed, command
