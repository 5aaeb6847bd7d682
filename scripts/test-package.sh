#!/usr/bin/env bash
# The install and the Debian package, checked as a user would use them:
#   1. `cmake --install build --prefix SCRATCH` puts the programs, the man
#      pages, the examples, the README and the manual where packaging.cmake says;
#   2. `cpack -G DEB` in build/ makes zym3d_VERSION_ARCH.deb, whose Depends
#      names the libraries the programs use and the window's font;
#   3. `apt-get install ./zym3d_….deb`, then the `zym3d` and `asc2zym` on the
#      PATH convert the torus export and render the installed examples, whose
#      frames must equal those of build/'s zym3d byte for byte; then the
#      package is removed again (also when a step fails).
# Step 3 needs root (or sudo) and no zym3d package installed already; as
# another user without sudo the package's contents are unpacked with
# dpkg-deb -x and used from there instead, and the script says so.
# Usage: scripts/test-package.sh      (exit status 0 when all holds)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
scratch="$(mktemp -d)"
installed_here=0
cleanup() {
    if [ "$installed_here" -eq 1 ]; then
        echo "== removing the package"
        $sudo apt-get remove -y -qq --purge -o DPkg::Lock::Timeout=120 zym3d >/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

scripts/install-deps.sh
echo "== build in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZYM_WERROR="${ZYM_WERROR:-OFF}" >/dev/null
cmake --build build -j 8 >/dev/null
version=$(build/renderer/app/zym3d --version)
version=${version##* }

echo "== cmake --install"
prefix="$scratch/prefix"
cmake --install build --prefix "$prefix" >/dev/null
for file in bin/zym3d bin/asc2zym bin/mesh2zym share/man/man1/zym3d.1.gz \
    share/man/man1/asc2zym.1.gz share/man/man1/mesh2zym.1.gz share/doc/zym3d/README.md \
    share/doc/zym3d/docs/script.md share/doc/zym3d/docs/showcase.gif; do
    [ -f "$prefix/$file" ] || fail "cmake --install put no $file under the prefix"
done
for example in examples/*/scene.scn; do
    name=${example#examples/}
    [ -f "$prefix/share/zym3d/examples/$name" ] || fail "cmake --install put no share/zym3d/examples/$name"
done
[ "$("$prefix/bin/asc2zym" --version)" = "asc2zym $version" ] || fail "the installed asc2zym is not version $version"
[ "$("$prefix/bin/mesh2zym" --version)" = "mesh2zym $version" ] || fail "the installed mesh2zym is not version $version"
for page in zym3d asc2zym mesh2zym; do
    zcat "$prefix/share/man/man1/$page.1.gz" | grep -q "^\.SH NAME" ||
        fail "share/man/man1/$page.1.gz is not a man page"
done

echo "== cpack -G DEB"
(cd build && cpack -G DEB >/dev/null)
arch=$(dpkg --print-architecture)
deb="$root/build/zym3d_${version}_${arch}.deb"
[ -f "$deb" ] || fail "cpack made no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 libpng16-16 libjpeg62-turbo libopenexr-3-1-30 libfltk1.3 libx11-6 \
    fonts-liberation2; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends does not name $package: $depends"
done
echo "Depends: $depends"

# Where the installed programs are found.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ -z "$sudo" ] || sudo -n true 2>/dev/null; then
    if dpkg-query -W -f='${Status}' zym3d 2>/dev/null | grep -q 'install ok installed'; then
        fail "a zym3d package is installed already; it is left alone (apt-get remove zym3d, then run again)"
    fi
    echo "== apt-get install $deb"
    installed_here=1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=120 "$deb" >/dev/null
    bin=/usr/bin
    share=/usr/share
    [ "$(command -v zym3d)" = /usr/bin/zym3d ] || fail "zym3d on the PATH is $(command -v zym3d || echo nothing)"
    [ "$(command -v asc2zym)" = /usr/bin/asc2zym ] || fail "asc2zym on the PATH is $(command -v asc2zym || echo nothing)"
    [ "$(command -v mesh2zym)" = /usr/bin/mesh2zym ] || fail "mesh2zym on the PATH is $(command -v mesh2zym || echo nothing)"
    if command -v man >/dev/null 2>&1; then
        [ "$(man -w zym3d)" = /usr/share/man/man1/zym3d.1.gz ] || fail "man does not find zym3d(1)"
        [ "$(man -w asc2zym)" = /usr/share/man/man1/asc2zym.1.gz ] || fail "man does not find asc2zym(1)"
    fi
else
    echo "SKIPPED: installing the package needs root or sudo; its unpacked contents are used instead"
    dpkg-deb -x "$deb" "$scratch/unpacked"
    bin="$scratch/unpacked/usr/bin"
    share="$scratch/unpacked/usr/share"
    export PATH="$bin:$PATH"
fi
[ "$(zym3d --version)" = "zym3d $version" ] || fail "the packaged zym3d is not version $version"

# The packaged converter remakes the committed torus mesh.
cp -r "$share/zym3d/examples/mesh" "$scratch/convert"
(cd "$scratch/convert" && asc2zym torus.asc converted.zym <material-answers.txt >/dev/null) ||
    fail "the packaged asc2zym failed on the torus export"
cmp -s "$scratch/convert/converted.zym" examples/mesh/torus.zym ||
    fail "the packaged asc2zym made another mesh file of the torus export"

# Every installed example, rendered by the packaged zym3d and by build/'s.
for folder in "$share"/zym3d/examples/*/; do
    example=$(basename "$folder")
    cp -r "$folder" "$scratch/packaged-$example"
    cp -r "$folder" "$scratch/built-$example"
    (cd "$scratch/packaged-$example" && zym3d --batch >render.log) ||
        fail "$example: the packaged zym3d failed: $(tail -n 3 "$scratch/packaged-$example/render.log")"
    (cd "$scratch/built-$example" && "$root/build/renderer/app/zym3d" --batch >render.log) ||
        fail "$example: build/'s zym3d failed"
    frames=0
    for frame in "$scratch/built-$example"/*.bmp "$scratch/built-$example"/*.png; do
        [ -f "$frame" ] || continue
        name=${frame##*/}
        [ -f "$folder/$name" ] && continue # a texture image of the example
        cmp -s "$frame" "$scratch/packaged-$example/$name" || fail "$example: $name differs"
        frames=$((frames + 1))
    done
    [ "$frames" -gt 0 ] || fail "$example: no frame rendered"
    echo "$example: $frames frames of the packaged zym3d equal build/'s"
done

if [ "$installed_here" -eq 1 ]; then
    echo "== apt-get remove zym3d"
    $sudo apt-get remove -y -qq --purge -o DPkg::Lock::Timeout=120 zym3d >/dev/null
    installed_here=0
    [ ! -e /usr/bin/zym3d ] || fail "/usr/bin/zym3d is still there after the removal"
    [ ! -e /usr/share/zym3d ] || fail "/usr/share/zym3d is still there after the removal"
fi
echo "test-package: installed, used and removed"
