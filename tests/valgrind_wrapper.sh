#!/usr/bin/env bash
# Stands in for the program in the end-to-end tests: runs it under valgrind's memcheck, which
# ends with status 99 on an invalid access or a leak, so the test that ran it fails.
exec valgrind --quiet --error-exitcode=99 --leak-check=full \
  --suppressions="$(dirname "$0")/valgrind.supp" \
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
  "${FRAMESHEET_REAL_BINARY:?}" "$@"
