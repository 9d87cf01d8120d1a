# Run by cmake --install: writes each sample with the installation directory
# filled in and installs it. Only the .sample files are written; vlt.sys and
# vlt.opt, the user's own files, are never installed over.
get_filename_component(VLT_INSTALL_DIR "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# One staging directory per installation directory, so that installs into
# different places may run at once.
string(MD5 staging "${VLT_INSTALL_DIR}")
set(staging "${VLT_SAMPLE_BINARY_DIR}/staged/${staging}")
foreach(name vlt.sys vlt.opt)
  configure_file("${VLT_SAMPLE_SOURCE_DIR}/${name}.sample.in" "${staging}/${name}.sample" @ONLY)
  # A sample edited in place is replaced, whatever its time stamp.
  file(REMOVE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}.sample")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${staging}/${name}.sample")
endforeach()
