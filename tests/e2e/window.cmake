# The window suites: GLib-backed checks of the desktop files, and the GTK window under Xvfb.
pkg_check_modules(TOLVAR_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
if(TARGET test_platform)
  # The desktop entry is read back the way a desktop reads it.
  target_link_libraries(test_platform PRIVATE PkgConfig::TOLVAR_TEST_GLIB)
endif()

if(TARGET tolvar)
  pkg_check_modules(TOLVAR_X11_PROBE REQUIRED IMPORTED_TARGET x11 xext xtst gdk-pixbuf-2.0)
  add_executable(x11_probe ${CMAKE_CURRENT_LIST_DIR}/window/x11_probe.cpp)
  target_link_libraries(x11_probe PRIVATE PkgConfig::TOLVAR_X11_PROBE)
endif()

# A window suite's command prefix: an X server and a D-Bus session of its own (see window/with_display.sh).
function(tolvar_window_display out)
  set(${out} bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/window/with_display.sh PARENT_SCOPE)
endfunction()

if(TARGET tolvar)
  find_program(TOLVAR_XVFB Xvfb)
  find_program(TOLVAR_DBUS_RUN_SESSION dbus-run-session)
  if(TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
    tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
    add_test(NAME window_smoke
      COMMAND ${TOLVAR_WINDOW_DISPLAY} bash ${CMAKE_CURRENT_LIST_DIR}/window/window_smoke.sh
              $<TARGET_FILE:tolvar> $<TARGET_FILE:x11_probe> ${CMAKE_BINARY_DIR}/test-output)
    set_tests_properties(window_smoke PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)
    tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
    add_test(NAME window_first_impression
      COMMAND ${TOLVAR_WINDOW_DISPLAY} bash ${CMAKE_CURRENT_LIST_DIR}/window/window_first_impression.sh
              $<TARGET_FILE:tolvar> $<TARGET_FILE:x11_probe> ${CMAKE_BINARY_DIR}/test-output)
    set_tests_properties(window_first_impression PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)
    # A screen smaller than the window's usual size and its minimum.
    tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
    add_test(NAME window_small_screen
      COMMAND ${TOLVAR_WINDOW_DISPLAY} bash ${CMAKE_CURRENT_LIST_DIR}/window/window_small_screen.sh
              $<TARGET_FILE:tolvar> $<TARGET_FILE:x11_probe> ${CMAKE_BINARY_DIR}/test-output)
    set_tests_properties(window_small_screen PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb
      ENVIRONMENT "TOLVAR_XVFB_SCREEN=900x600x24")
  endif()
endif()

if(TARGET tolvar_gtk_host AND TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
  add_executable(webkit_bridge_contract ${CMAKE_CURRENT_LIST_DIR}/window/webkit_bridge_contract.cpp)
  target_link_libraries(webkit_bridge_contract PRIVATE tolvar_gtk_host tolvar_test_support GTest::gtest_main)
  tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
  add_test(NAME webkit_bridge_contract COMMAND ${TOLVAR_WINDOW_DISPLAY} $<TARGET_FILE:webkit_bridge_contract>)
  set_tests_properties(webkit_bridge_contract PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()

if(TARGET tolvar_gtk_host AND TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
  add_executable(microsoft_sign_in_window ${CMAKE_CURRENT_LIST_DIR}/window/microsoft_sign_in_window.cpp)
  target_link_libraries(microsoft_sign_in_window PRIVATE tolvar_gtk_host tolvar_test_support GTest::gtest_main)
  tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
  add_test(NAME microsoft_sign_in_window COMMAND ${TOLVAR_WINDOW_DISPLAY} $<TARGET_FILE:microsoft_sign_in_window>)
  set_tests_properties(microsoft_sign_in_window PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()

# Install on close: a test build of the window host (feed and key from its command line) run from a copy.
if(TARGET tolvar_gtk_host AND TARGET x11_probe AND TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
  add_executable(update_window_host ${CMAKE_CURRENT_LIST_DIR}/window/update_window_host.cpp)
  target_link_libraries(update_window_host PRIVATE tolvar_gtk_host)
  # Each test copies it: no debug information.
  target_link_options(update_window_host PRIVATE -Wl,--strip-debug)
  add_executable(update_on_close_window ${CMAKE_CURRENT_LIST_DIR}/window/update_on_close_window.cpp)
  target_link_libraries(update_on_close_window PRIVATE tolvar_test_support GTest::gtest_main)
  target_compile_definitions(update_on_close_window PRIVATE
    TOLVAR_X11_PROBE="$<TARGET_FILE:x11_probe>"
    TOLVAR_UPDATE_WINDOW_HOST="$<TARGET_FILE:update_window_host>")
  add_dependencies(update_on_close_window update_window_host x11_probe)
  tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
  add_test(NAME update_on_close_window COMMAND ${TOLVAR_WINDOW_DISPLAY} $<TARGET_FILE:update_on_close_window>)
  set_tests_properties(update_on_close_window PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()

# The skins and settings pages in the real window (seeded through the devhost).
if(TARGET tolvar AND TARGET x11_probe AND TARGET tolvar-devhost AND TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
  tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
  add_test(NAME window_pages
    COMMAND ${TOLVAR_WINDOW_DISPLAY} bash ${CMAKE_CURRENT_LIST_DIR}/window/window_pages.sh
            $<TARGET_FILE:tolvar> $<TARGET_FILE:x11_probe> ${CMAKE_BINARY_DIR}/test-output)
  set_tests_properties(window_pages PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb
    ENVIRONMENT "TOLVAR_DEVHOST=$<TARGET_FILE:tolvar-devhost>;TOLVAR_WEB_DIR=${CMAKE_SOURCE_DIR}/web")
endif()

# The home page with one instance in the real window.
if(TARGET tolvar AND TARGET x11_probe AND TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
  tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
  add_test(NAME window_home
    COMMAND ${TOLVAR_WINDOW_DISPLAY} bash ${CMAKE_CURRENT_LIST_DIR}/window/window_home.sh
            $<TARGET_FILE:tolvar> $<TARGET_FILE:x11_probe> ${CMAKE_BINARY_DIR}/test-output)
  set_tests_properties(window_home PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()

# The installed-content page in the WebKitGTK view: a fixture instance's list and pack order, with a snapshot.
if(TARGET tolvar_gtk_host AND TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
  add_executable(content_window ${CMAKE_CURRENT_LIST_DIR}/window/content_window.cpp)
  target_link_libraries(content_window PRIVATE tolvar_gtk_host tolvar_test_support GTest::gtest_main)
  tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
  add_test(NAME content_window COMMAND ${TOLVAR_WINDOW_DISPLAY} $<TARGET_FILE:content_window>)
  set_tests_properties(content_window PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()

# The instances page in the real window: the sidebar link, grouped cards and the New instance dialog.
if(TARGET tolvar AND TARGET x11_probe AND TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
  tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
  add_test(NAME window_instances
    COMMAND ${TOLVAR_WINDOW_DISPLAY} bash ${CMAKE_CURRENT_LIST_DIR}/window/window_instances.sh
            $<TARGET_FILE:tolvar> $<TARGET_FILE:x11_probe> ${CMAKE_BINARY_DIR}/test-output)
  set_tests_properties(window_instances PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()

# What a player sees in the window: the Switch instance menu, the theme cards, the home figures after a game,
# the dark native controls; real pointer and key events through XTest.
if(TARGET tolvar_gtk_host AND TARGET x11_probe AND TOLVAR_XVFB AND TOLVAR_DBUS_RUN_SESSION)
  add_executable(player_window ${CMAKE_CURRENT_LIST_DIR}/window/player_window.cpp)
  target_link_libraries(player_window PRIVATE tolvar_gtk_host tolvar_test_support PkgConfig::TOLVAR_X11_PROBE
    GTest::gtest_main)
  tolvar_window_display(TOLVAR_WINDOW_DISPLAY)
  add_test(NAME player_window COMMAND ${TOLVAR_WINDOW_DISPLAY} $<TARGET_FILE:player_window>)
  set_tests_properties(player_window PROPERTIES TIMEOUT 600 RESOURCE_LOCK xvfb)
endif()
