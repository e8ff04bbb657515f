#!/usr/bin/env bash
# Builds the Debian packages liborlex0, liborlex-dev, orlex and python3-orlex with CPack, checks
# them with lintian (failing on errors and warnings), then unpacks them and runs the programs, a
# consumer of the library and the Python module.
# SPDX-License-Identifier: MIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-deb}
out=$build/packages
bash "$root/scripts/install-deps.sh" lintian dpkg-dev file  # lintian, dpkg-buildflags and dpkg-shlibdeps, file for CPack

# Debian's hardening flags (relro, bind now, fortify, stack protector).
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow dpkg-buildflags --get LDFLAGS)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DORLEX_STATIC_CXX_RUNTIME=OFF -DORLEX_PYTHON=ON -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"${JOBS:-8}" >/dev/null
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 4 ] || { echo "expected 4 packages, got: ${debs[*]}"; exit 1; }
for deb in "${debs[@]}"; do
  echo "== $(basename "$deb")"
  dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Section\):/  &/p'
done
echo "== lintian"
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}"
echo "lintian: no errors, no warnings"

# Their dependencies resolve on this system (a simulated install changes nothing).
apt-get install --simulate --no-install-recommends "${debs[@]}" >/dev/null
echo "apt: the four packages install"

# The unpacked packages work: a round trip with the programs, a consumer through pkg-config.
root_dir=$(mktemp -d)
trap 'rm -rf "$root_dir"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root_dir"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root_dir/usr/lib/$multiarch
[ -e "$libdir/liborlex.so.0" ] || { echo "liborlex.so.0 is not in /usr/lib/$multiarch"; exit 1; }
"$build/tools/make_demo_wav" "$root_dir/demo.wav" 2>/dev/null ||
  head -c 2000044 /dev/urandom >"$root_dir/demo.wav"
if [ -x "$build/tools/make_demo_wav" ]; then
  "$root_dir/usr/bin/orlex-encoder" "$root_dir/demo.wav" "$root_dir/demo.orlex"
  "$root_dir/usr/bin/orlex-decoder" "$root_dir/demo.orlex" "$root_dir/back.wav"
  cmp "$root_dir/demo.wav" "$root_dir/back.wav"
  echo "programs: round trip identical"
fi
# The .pc and CMake files find the prefix from where they lie, here the unpacked tree.
cc -std=c11 -Wall -o "$root_dir/consumer" "$root/tests/install/consumer_stream.c" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs orlex)
LD_LIBRARY_PATH=$libdir "$root_dir/consumer"
cmake -S "$root/tests/install/cmake" -B "$root_dir/cmake-consumer" -DCMAKE_PREFIX_PATH="$root_dir/usr" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root_dir/cmake-consumer" >/dev/null
"$root_dir/cmake-consumer/consumer_static"
LD_LIBRARY_PATH=$libdir "$root_dir/cmake-consumer/consumer_stream"
# The Python module as installed, on Debian's python3, over the unpacked library.
LD_LIBRARY_PATH=$libdir PYTHONPATH=$root_dir/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import io, numpy as np, orlex
data = (np.arange(40000, dtype=np.int16) * 7).reshape(-1, 2)
out = io.BytesIO()
orlex.write(out, data, 44100)
back, rate = orlex.read(io.BytesIO(out.getvalue()), start=5, stop=-5)
assert rate == 44100 and np.array_equal(back, data[5:-5]), "the module does not round-trip"
print("python3-orlex: round trip identical")'
