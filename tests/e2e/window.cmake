# The window suites: GLib-backed checks of the desktop files, and the GTK window under Xvfb.
pkg_check_modules(TOLVAR_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
if(TARGET test_platform)
  # The desktop entry is read back the way a desktop reads it.
  target_link_libraries(test_platform PRIVATE PkgConfig::TOLVAR_TEST_GLIB)
endif()
