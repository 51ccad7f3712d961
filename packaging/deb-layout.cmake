# Run by CPack on the staged tree of the Debian package, before it is packed
# (CPACK_PRE_BUILD_SCRIPTS): turns the layout of `cmake --install` into the
# one Debian wants. The staged tree is new for every run.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(source "${CPACK_KESTRA_SOURCE_DIR}/packaging")
set(doc "${root}/usr/share/doc/kestra")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The door files are conffiles in /etc/kestra: dpkg keeps a sysop's edits
# over an upgrade (and asks when the shipped file changed too) and removes
# them only on purge. The door directory links to them, so the installed
# door reads them there.
file(MAKE_DIRECTORY "${root}/etc/kestra")
foreach(name KESTRA.CFG KESTRA.ANS)
  file(RENAME "${root}/usr/lib/kestra/${name}" "${root}/etc/kestra/${name}")
  file(CREATE_LINK "/etc/kestra/${name}" "${root}/usr/lib/kestra/${name}" SYMBOLIC)
endforeach()

# Manual pages and the changelog compressed, without a name or time stamp in
# the header, so that the same sources make the same package.
function(kestra_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()
file(GLOB pages "${root}/usr/share/man/man1/*.1")
foreach(page ${pages})
  kestra_gzip("${page}")
endforeach()

file(COPY "${source}/copyright" DESTINATION "${doc}" FILE_PERMISSIONS ${readable})
file(COPY "${source}/changelog" DESTINATION "${doc}" FILE_PERMISSIONS ${readable})
kestra_gzip("${doc}/changelog")
