# DLL planting: static imports are resolved before wWinMain can restrict the DLL search, so the
# executable imports statically only from the system's KnownDLLs (and comctl32 through its
# manifest). Every other system DLL is delay-loaded: loaded at its first call, after
# SetDefaultDllDirectories has limited the search to System32.
#
# quenwick_delay_import(TARGET DLL DEF_FILE): links TARGET against a delay-import library made
# from DEF_FILE, a list of the functions used ("LIBRARY name.dll", "EXPORTS", one name a line).
# dlltool names the library's symbols after the output path it is given: it runs in the
# library's folder with the bare file name, so that no build path reaches the executable.
function(quenwick_delay_import target dll def_file)
  set(folder ${CMAKE_BINARY_DIR}/delayload)
  set(lib ${folder}/lib${dll}_delay.a)
  if(NOT TARGET delayload_${dll})
    file(MAKE_DIRECTORY ${folder})
    add_custom_command(
      OUTPUT ${lib}
      COMMAND ${CMAKE_DLLTOOL} -d ${def_file} -y lib${dll}_delay.a
      WORKING_DIRECTORY ${folder}
      DEPENDS ${def_file}
      COMMENT "Delay-import library for ${dll}.dll")
    add_custom_target(delayload_${dll} DEPENDS ${lib})
  endif()
  add_dependencies(${target} delayload_${dll})
  target_link_libraries(${target} PUBLIC ${lib} delayimp)
endfunction()
