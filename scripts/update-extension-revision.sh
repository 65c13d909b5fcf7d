#!/usr/bin/env bash
# Writes the Chromium extension's "update.json": its "revision" is the SHA-256 of the listing that
# sha256sum gives of every other regular file of resources/ChromeExtension, sorted by path.
# Run it after changing any file of the extension; a test fails while it is stale.
set -euo pipefail

folder="$(cd "$(dirname "$0")/../resources/ChromeExtension" && pwd)"
cd "$folder"
revision=$(find . -type f ! -path ./update.json -printf '%P\n' | LC_ALL=C sort | while IFS= read -r file; do
  sha256sum -- "$file"
done | sha256sum | cut -d' ' -f1)
printf '{\n  "revision": "%s"\n}\n' "$revision" > update.json
echo "update.json: $revision"
