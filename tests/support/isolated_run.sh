#!/bin/sh
# isolated_run.sh COMMAND [ARG...]: runs one test process with a home, XDG
# folders and a temporary folder of its own, made fresh here and removed
# when it ends, so that no test reads or writes the user's files (a file
# dialog's history in ~/.config/QtProject.conf, say) and none sees what an
# earlier test left behind. ctest runs every test through it.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/qm-test-env.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
# A signal first ends the test (ctest and Ctrl-C reach the whole group),
# then this script, through the cleanup above.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
for folder in home config data cache state runtime tmp; do
  mkdir "$root/$folder" || exit 1
done
chmod 700 "$root/runtime"
HOME=$root/home
XDG_CONFIG_HOME=$root/config
XDG_DATA_HOME=$root/data
XDG_CACHE_HOME=$root/cache
XDG_STATE_HOME=$root/state
XDG_RUNTIME_DIR=$root/runtime
TMPDIR=$root/tmp
QM_TEST_ISOLATED=$root
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR TMPDIR QM_TEST_ISOLATED
"$@"
