#!/usr/bin/env bash
# Makes the Python package of this checkout importable for Debian's
# /usr/bin/python3 without PYTHONPATH. Debian marks its Python as externally
# managed, so pip does not install into it; instead a path file in the local
# administrator's site folder (/usr/local/lib/python3.X/dist-packages) names
# this checkout's python/ folder. Nothing of Debian's is touched; removing
# varnel.pth undoes it. The last checkout set up wins.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python=/usr/bin/python3
site="$("$python" -c 'import site; print(site.getsitepackages()[0])')"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO mkdir -p "$site"
echo "$root/python" | $SUDO tee "$site/varnel.pth" >/dev/null
version="$(cd / && env -u PYTHONPATH "$python" -c 'import varnel; print(varnel.__version__)')"
echo "setup: Python package varnel $version importable from $root/python ($site/varnel.pth)"
