# Side-by-side checks against independent npm implementations (tests/interop/package.json): npm ci runs once
# when node_modules is missing, then the node test runs against tolvar-devhost.
add_test(NAME interop_npm_ci
  COMMAND sh -c "test -d node_modules || ${TOLVAR_NPM} ci --no-audit --no-fund"
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(interop_npm_ci PROPERTIES FIXTURES_SETUP interop_modules TIMEOUT 300)

add_test(NAME interop_worlds
  COMMAND ${TOLVAR_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/worlds.interop.mjs
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(interop_worlds PROPERTIES
  FIXTURES_REQUIRED interop_modules
  ENVIRONMENT "TOLVAR_DEVHOST=$<TARGET_FILE:tolvar-devhost>"
  TIMEOUT 120)
