# Run by cmake --install: writes each sample with the installation directory
# filled in and installs it. Only the .sample files are written; vlt.sys and
# vlt.opt, the user's own files, are never installed over.
get_filename_component(VLT_INSTALL_DIR "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
foreach(name vlt.sys vlt.opt)
  configure_file("${VLT_SAMPLE_SOURCE_DIR}/${name}.sample.in"
    "${VLT_SAMPLE_BINARY_DIR}/${name}.sample" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${VLT_SAMPLE_BINARY_DIR}/${name}.sample")
endforeach()
