#!/bin/bash
# Installs the built panel into a temporary prefix and builds two small hosts
# outside the tree against it: a CMake project with find_package and a C
# program with pkg-config. Also checks that no installed header includes a
# pugixml, SQLite or Qt header, and that each public header compiles alone.
#
#   install_test.sh BUILD_DIR [SANITIZER_FLAGS]
set -euo pipefail
build=$1
sanitize=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target QX380SymbolLibrary > "$work/build.log" || { cat "$work/build.log"; exit 1; }
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
prefix=$work/prefix
include=$prefix/include/QX380SymbolLibrary

for file in libQX380SymbolLibrary.so libQXSettings.so libqxplatform.so; do
    [[ -n $(find "$prefix" -name "$file") ]] || { echo "not installed: $file"; exit 1; }
done
for header in ctlSymbolLibrary.h ctlSymbolLibraryDispatch.h SymbolLibraryServer.h \
              platform/Dispatch.h platform/Widgets.h UserServiceInclude/HostApplication.h \
              UserServiceInclude/WorkspaceServer.h settings/Settings.h; do
    [[ -f $include/$header ]] || { echo "not installed: $header"; exit 1; }
done
[[ -f $(find "$prefix" -name QX380SymbolLibraryConfigVersion.cmake) ]] || { echo "no version file"; exit 1; }

if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](pugixml|sqlite3|Q[A-Z][A-Za-z]*|qt)' "$include"; then
    echo "a public header includes a pugixml, SQLite or Qt header"
    exit 1
fi
flags=(-std=c++20 -fsyntax-only -I"$include" -I"$include/platform" -I"$include/UserServiceInclude"
       -I"$include/settings")
for header in $(cd "$include" && find . -name '*.h' | sort); do
    echo "#include \"$header\"" | c++ "${flags[@]}" -x c++ - || { echo "does not compile alone: $header"; exit 1; }
done

cmake -S "$here/install" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$sanitize" > "$work/host.log" \
    || { cat "$work/host.log"; exit 1; }
cmake --build "$work/host" >> "$work/host.log" || { cat "$work/host.log"; exit 1; }
mkdir -p "$work/registry"
"$work/host/installed_host" "$work/registry"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$(dirname "$(find "$prefix" -name QX380SymbolLibrary.pc)")
cc -std=c99 -Wall -Werror $sanitize $(pkg-config --cflags QX380SymbolLibrary) "$here/install/c_host.c" \
    -o "$work/c_host" $(pkg-config --libs QX380SymbolLibrary)
"$work/c_host"
