# Sourced by tests that use the interop suite's PouchDB: `interop_modules DIR` installs DIR's modules from its
# lockfile when they are missing. Tests that ctest starts together wait for one install instead of reading a
# half-written node_modules.
interop_modules() {
    local dir=$1
    flock "$dir" bash -c '[[ -d $0/node_modules ]] || (cd "$0" && npm ci --no-audit --no-fund --loglevel=error)' "$dir"
}
