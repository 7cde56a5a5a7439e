#!/usr/bin/env bash
# Renders a report page (quorvane --report) to PNG with headless Chromium, at
# a desktop width and a phone width, to look at the figures as a reader
# would. Not run by CI.
#
# usage: bench/render_report.sh PAGE.html [OUT_PREFIX]
# writes OUT_PREFIX-desktop.png (900 px wide) and OUT_PREFIX-phone.png
# (390 px wide); OUT_PREFIX defaults to the page's name without .html.
set -euo pipefail

page=${1:?usage: bench/render_report.sh PAGE.html [OUT_PREFIX]}
prefix=${2:-${page%.html}}
[ -f "$page" ] || { echo "no page $page" >&2; exit 1; }

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "Headless Chromium is needed (Debian package chromium)." >&2
  if [ -t 0 ] && [ "$(id -u)" = 0 ]; then
    read -r -p "Install it now with apt-get? [y/N] " answer
    if [ "$answer" = y ]; then
      apt-get update && apt-get install -y chromium
      browser=$(command -v chromium)
    fi
  fi
  [ -n "$browser" ] || { echo "Install it with: apt-get install chromium" >&2; exit 1; }
fi

url="file://$(cd "$(dirname "$page")" && pwd)/$(basename "$page")"
# Tall enough for the longest page; the blank below the page is cut off
# when Python's PIL is there to do it (Debian package python3-pil).
render() {
  local width=$1 out=$2
  "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --window-size="$width,9000" --screenshot="$out" "$url" >/dev/null 2>&1
  local python
  for python in python3 /usr/bin/python3; do
    "$python" -c 'import PIL' 2>/dev/null && break
  done
  "$python" - "$out" <<'PY' 2>/dev/null || true
import sys
from PIL import Image, ImageChops
path = sys.argv[1]
image = Image.open(path).convert("RGB")
box = ImageChops.difference(image, Image.new("RGB", image.size, (255, 255, 255))).getbbox()
if box:
    image.crop((0, 0, image.size[0], min(image.size[1], box[3] + 24))).save(path, optimize=True)
PY
  echo "$out"
}
render 900 "$prefix-desktop.png"
render 390 "$prefix-phone.png"
