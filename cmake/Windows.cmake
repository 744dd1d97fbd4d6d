# Windows-only parts of the build.

# krna_add_version_resource(TARGET "description"): gives TARGET's .exe a version
# resource (file and product version = the project version, last part 0), which
# GetFileVersion and the shell's properties page read.
function(krna_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(KRNA_RC_FILE_NAME "${target}.exe")
  set(KRNA_RC_INTERNAL_NAME "${target}")
  set(KRNA_RC_DESCRIPTION "${description}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
