# Windows-only parts of the build.

# The version as git describes the tree being built ("5.0.169-12-gce091ac-dirty" after a
# tag, else the project version and the commit: "5.0.169-gce091ac"), for the version
# resource's product version and the release's file names. KRNA_GIT_DESCRIBE set on
# the command line wins (a build from a source archive without .git).
if(WIN32 AND NOT DEFINED KRNA_GIT_DESCRIBE)
  set(KRNA_GIT_DESCRIBE "${PROJECT_VERSION}")
  find_program(KRNA_GIT git)
  if(KRNA_GIT)
    execute_process(COMMAND ${KRNA_GIT} describe --tags --dirty --match "v[0-9]*"
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE described
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE tagged)
    if(tagged EQUAL 0 AND described)
      string(REGEX REPLACE "^v" "" KRNA_GIT_DESCRIBE "${described}")
    else()
      execute_process(COMMAND ${KRNA_GIT} describe --always --dirty --abbrev=7
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(commit)
        set(KRNA_GIT_DESCRIBE "${PROJECT_VERSION}-g${commit}")
      endif()
    endif()
  endif()
endif()

if(WIN32)
  # For scripts/windows/build.sh, which names the release's files with it.
  file(WRITE "${PROJECT_BINARY_DIR}/git-describe.txt" "${KRNA_GIT_DESCRIBE}\n")
endif()

# krna_add_version_resource(TARGET "description"): gives TARGET's .exe its resources:
# the version (file version = the project version, last part 0; product version = the
# git-described version), the programs' icon (packaging/windows/krna5rwsync.ico) and the
# application manifest (packaging/windows/krna5rwsync.manifest: asInvoker, per-monitor
# DPI aware). GetFileVersion, the shell's properties page and Explorer read them.
function(krna_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(KRNA_RC_FILE_NAME "${target}.exe")
  set(KRNA_RC_INTERNAL_NAME "${target}")
  set(KRNA_RC_DESCRIPTION "${description}")
  set(KRNA_RC_ICON "${PROJECT_SOURCE_DIR}/packaging/windows/krna5rwsync.ico")
  set(KRNA_RC_MANIFEST "${PROJECT_SOURCE_DIR}/packaging/windows/krna5rwsync.manifest")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${KRNA_RC_ICON};${KRNA_RC_MANIFEST}")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
