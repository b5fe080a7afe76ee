# Sourced by the build and test scripts: compile through ccache when it is installed, with paths
# taken relative to the repository root, so that a clone in another folder (as CI makes) reuses
# what was compiled before. Sets the array CMAKE_LAUNCHER for cmake's configure step.
CMAKE_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD"
  # Debug builds carry the build folder in their debug information; leave it out of the hash.
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
  CMAKE_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
