#!/usr/bin/env bash
# Installs the build into a staging prefix and builds a program against it with pkg-config.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null
for f in bin/encoder bin/decoder bin/orlex share/man/man1/orlex.1 include/orlex.h include/orlex.hpp; do
  [ -e "$stage/$f" ] || { echo "not installed: $f"; exit 1; }
done
pcdir=$(dirname "$(find "$stage" -name orlex.pc)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir orlex)
# Shared library.
cc -std=c11 -Wall -o "$stage/consumer" "$here/consumer.c" $(pkg-config --cflags --libs orlex)
LD_LIBRARY_PATH=$libdir "$stage/consumer"
# Static library.
cc -std=c11 -Wall -o "$stage/consumer_static" "$here/consumer.c" $(pkg-config --cflags orlex) \
  "$libdir/liborlex.a" $(pkg-config --static --libs-only-l --libs-only-other orlex | sed 's/-lorlex//')
"$stage/consumer_static"
# The C++ interface.
c++ -std=c++17 -Wall -o "$stage/consumer_cpp" "$here/consumer.cpp" $(pkg-config --cflags --libs orlex)
LD_LIBRARY_PATH=$libdir "$stage/consumer_cpp"
