# The page suites: the web unit tests (Vitest: api table against the native command names, bridge, start-up
# scripts), the web lint (ESLint and the TypeScript check) and the browser test (headless Chromium against
# tolvar-devhost).
find_program(TOLVAR_CHROMIUM NAMES chromium chromium-browser)

add_test(NAME web_unit COMMAND ${TOLVAR_NPM} test --silent WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(web_unit PROPERTIES
  ENVIRONMENT "TOLVAR_DEVHOST=$<TARGET_FILE:tolvar-devhost>;CI=true"
  TIMEOUT 300)

add_test(NAME web_lint COMMAND ${TOLVAR_NPM} run --silent lint WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(web_lint PROPERTIES TIMEOUT 300 COST 500)

if(TOLVAR_CHROMIUM)
  # One browser suite per area: tests/e2e/<area>.e2e.mjs is the test e2e_<area>. One browser runs at a time:
  # their waits are for what the page does, not for a machine shared with other browsers. Being the longest
  # chain of the run, they start first (their COST, as the page benches'), and the rest run beside them.
  foreach(suite site tabs home content instances settings skins)
    add_test(NAME e2e_${suite}
      COMMAND ${TOLVAR_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/${suite}.e2e.mjs)
    set_tests_properties(e2e_${suite} PROPERTIES
      ENVIRONMENT "TOLVAR_DEVHOST=$<TARGET_FILE:tolvar-devhost>;TOLVAR_WEB_DIR=${CMAKE_SOURCE_DIR}/web;TOLVAR_CHROMIUM=${TOLVAR_CHROMIUM}"
      TIMEOUT 600 RESOURCE_LOCK browser COST 1000)
  endforeach()
else()
  message(WARNING "chromium not found: the browser tests are not registered (./scripts/setup installs them)")
endif()
