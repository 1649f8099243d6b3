# Running the cross-built programs: every Windows program of the build runs under Wine in the
# build tree's own prefix. ctest prepares the prefix once, starts its one persistent wineserver,
# Wine's services and the desktop (held by desktop_holder) before the first test program, and
# stops only that server after the last one.

set(QUENWICK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${QUENWICK_WINEPREFIX})

if(BUILD_TESTING)
  add_test(NAME wine_prefix_prepare
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh start ${QUENWICK_WINEPREFIX}
                   $<TARGET_FILE:desktop_holder>)
  set_tests_properties(wine_prefix_prepare PROPERTIES FIXTURES_SETUP wine_prefix)
  add_test(NAME wine_prefix_stop
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh stop ${QUENWICK_WINEPREFIX})
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
endif()

# A Linux path as Wine sees it (drive Z: is the Linux root).
function(quenwick_wine_path out path)
  string(REPLACE "/" "\\" windows_path "${path}")
  set(${out} "Z:${windows_path}" PARENT_SCOPE)
endfunction()
