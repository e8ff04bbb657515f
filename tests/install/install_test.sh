#!/usr/bin/env bash
# Installs the build into a staging prefix and builds programs against it with pkg-config and
# with find_package(orlex CONFIG).
# SPDX-License-Identifier: MIT
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null
for f in bin/orlex bin/orlex-encoder bin/orlex-decoder share/man/man1/orlex.1.gz \
  share/man/man1/orlex-encoder.1.gz share/man/man1/orlex-decoder.1.gz share/doc/orlex/format.md \
  include/orlex.h include/orlex.hpp; do
  [ -e "$stage/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The build tree's names stay in the build tree: on a system's path they could clash.
for f in bin/encoder bin/decoder share/man/man1/encoder.1.gz share/man/man1/decoder.1.gz; do
  [ ! -e "$stage/$f" ] || { echo "installed under a name that can clash: $f"; exit 1; }
done
# (The whole usage text first: grep -q would close the pipe under the program.)
usage=$("$stage/bin/orlex-encoder" -h)
grep -q ' encoder input_file output_file' <<<"$usage" || { echo "orlex-encoder is not the encoder"; exit 1; }
pcdir=$(dirname "$(find "$stage" -name orlex.pc)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir orlex)

# Only C crosses the shared object.
others=$(nm -D --defined-only "$libdir/liborlex.so" | awk '{print $3}' | grep -v '^orlex_' || true)
[ -z "$others" ] || { echo "exported beyond the C interface:"; echo "$others"; exit 1; }

# pkg-config: the shared library, the static library, the C++ layer.
cc -std=c11 -Wall -o "$stage/consumer" "$here/consumer.c" $(pkg-config --cflags --libs orlex)
LD_LIBRARY_PATH=$libdir "$stage/consumer"
cc -std=c11 -Wall -o "$stage/consumer_static" "$here/consumer.c" $(pkg-config --cflags orlex) \
  "$libdir/liborlex.a" $(pkg-config --static --libs-only-l --libs-only-other orlex | sed 's/-lorlex//')
"$stage/consumer_static"
c++ -std=c++17 -Wall -o "$stage/consumer_cpp" "$here/consumer.cpp" $(pkg-config --cflags --libs orlex)
LD_LIBRARY_PATH=$libdir "$stage/consumer_cpp"

# CMake: find_package(orlex CONFIG) with orlex::orlex and orlex::orlex_static.
cmake -S "$here/cmake" -B "$stage/cmake-consumer" -DCMAKE_PREFIX_PATH="$stage" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$stage/cmake-consumer" >/dev/null
for program in consumer consumer_static consumer_stream consumer_cpp; do
  "$stage/cmake-consumer/$program"
done
# The static one needs no liborlex.so at run time.
if ldd "$stage/cmake-consumer/consumer_static" | grep -q liborlex; then
  echo "consumer_static loads liborlex.so"
  exit 1
fi
