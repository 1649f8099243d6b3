# DLL planting: static imports are resolved before wWinMain can restrict the DLL search, so the
# executable imports statically only from the system's KnownDLLs (and comctl32 through its
# manifest). Every other system DLL is delay-loaded: loaded at its first call, after
# SetDefaultDllDirectories has limited the search to System32.
#
# quenwick_delay_import(TARGET DLL DEF_FILE): links TARGET against a delay-import library made
# from DEF_FILE, a list of the functions used ("LIBRARY name.dll", "EXPORTS", one name a line).
function(quenwick_delay_import target dll def_file)
  set(lib ${CMAKE_BINARY_DIR}/delayload/lib${dll}_delay.a)
  if(NOT TARGET delayload_${dll})
    add_custom_command(
      OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delayload
      COMMAND ${CMAKE_DLLTOOL} -d ${def_file} -y ${lib}
      DEPENDS ${def_file}
      COMMENT "Delay-import library for ${dll}.dll")
    add_custom_target(delayload_${dll} DEPENDS ${lib})
  endif()
  add_dependencies(${target} delayload_${dll})
  target_link_libraries(${target} PUBLIC ${lib} delayimp)
endfunction()
