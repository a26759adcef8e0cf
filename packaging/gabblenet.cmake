# What a Debian system gets besides the programs: manual pages, systemd units,
# the package's documents, and the rules for `cpack -G DEB`. The programs and
# the sample data install themselves (gbnet_program, nodeweaver, samples/).
#
# Paths inside installed files are taken from the prefix at install time, so
# `cmake --install --prefix /opt/x` and the package (prefix /usr) both get
# units that start their own nodeweaver.

find_program(GBNET_GZIP gzip REQUIRED)

# Manual pages in man/, each with the other names it is found under (the
# programs' "!" names). A new program adds its line here.
set(GBNET_MAN_PAGES
    "gbnet.1|GBNET!"
    "gbnt-qst.1|GBNT!QST"
    "gbnt-act.1|GBNT!ACT"
    "nodeweaver.8"
    "gbnet-monitor.1"
    "gbnet-link.1"
    "gabblenet.conf.5")

# systemd units: <template in the tree>|<installed name>. User units run as the
# BBS user; system units as the dedicated user below.
set(GBNET_USER_UNITS "nodeweaver/nodeweaver.service.in|nodeweaver.service")
set(GBNET_SYSTEM_UNITS "nodeweaver/nodeweaver.system.service.in|nodeweaver.service"
                       "link/gbnet-link.system.service.in|gbnet-link.service")

# The dedicated user of the system units (made by the package's postinst).
set(GBNET_SERVICE_USER gabblenet)

set(gbnet_man_build "${CMAKE_BINARY_DIR}/man")
set(gbnet_man_outputs)
foreach(entry IN LISTS GBNET_MAN_PAGES)
  string(REPLACE "|" ";" parts "${entry}")
  list(POP_FRONT parts page)
  string(REGEX MATCH "[0-9]$" section "${page}")
  # The page names the project's version (@PROJECT_VERSION@ in the tree).
  set(source "${gbnet_man_build}/pages/${page}")
  configure_file("${PROJECT_SOURCE_DIR}/man/${page}" "${source}" @ONLY)
  set(output "${gbnet_man_build}/${page}.gz")
  # -n: no name or time stamp inside, so the same page gives the same bytes.
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${gbnet_man_build}"
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh "${GBNET_GZIP}" "${source}" "${output}"
    DEPENDS "${source}" VERBATIM)
  list(APPEND gbnet_man_outputs "${output}")
  set(mandir "${CMAKE_INSTALL_MANDIR}/man${section}")
  install(FILES "${output}" DESTINATION "${mandir}")
  foreach(alias IN LISTS parts)
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" -E create_symlink \"${page}.gz\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${mandir}/${alias}.${section}.gz\")")
  endforeach()
endforeach()
add_custom_target(gbnet_man_pages ALL DEPENDS ${gbnet_man_outputs})

# Units name the installed nodeweaver by its full path, known only at install
# time; they are written from their templates then.
function(gbnet_install_units kind)
  foreach(entry IN LISTS ARGN)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 template)
    list(GET parts 1 name)
    set(staged "${CMAKE_BINARY_DIR}/units/${kind}/${name}")
    install(CODE "
      set(GBNET_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
      if(NOT IS_ABSOLUTE \"\${GBNET_BINDIR}\")
        set(GBNET_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${GBNET_BINDIR}\")
      endif()
      set(GBNET_SERVICE_USER \"${GBNET_SERVICE_USER}\")
      configure_file(\"${PROJECT_SOURCE_DIR}/${template}\" \"${staged}\" @ONLY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/${kind}\" TYPE FILE
           PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${staged}\")")
  endforeach()
endfunction()
gbnet_install_units(user ${GBNET_USER_UNITS})
gbnet_install_units(system ${GBNET_SYSTEM_UNITS})

# The configuration every program reads: /etc/gabblenet/gabblenet.conf for the
# prefix /usr (the package, which keeps it as a conffile), <prefix>/etc/gabblenet/
# for any other prefix (the programs then find it through GBNET_CONFIG).
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(gbnet_etc /etc/gabblenet)
  else()
    set(gbnet_etc \"\${CMAKE_INSTALL_PREFIX}/etc/gabblenet\")
  endif()
  file(INSTALL DESTINATION \"\${gbnet_etc}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${PROJECT_SOURCE_DIR}/packaging/gabblenet.conf\")")

# The package's own documents.
set(gbnet_doc_build "${CMAKE_BINARY_DIR}/packaging")
add_custom_command(OUTPUT "${gbnet_doc_build}/changelog.gz"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${gbnet_doc_build}"
  COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh "${GBNET_GZIP}"
          "${PROJECT_SOURCE_DIR}/packaging/changelog" "${gbnet_doc_build}/changelog.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog" VERBATIM)
add_custom_target(gbnet_package_docs ALL DEPENDS "${gbnet_doc_build}/changelog.gz")
install(FILES packaging/copyright "${gbnet_doc_build}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/gabblenet")
install(FILES packaging/link.conf.sample DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/gabblenet/examples")

# ---- cpack -G DEB ------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gabblenet)
set(CPACK_PACKAGE_VENDOR "Gabblenet developers")
set(CPACK_PACKAGE_CONTACT "Gabblenet developers <gabblenet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time multi-node chat door for bulletin-board systems")
# The extended description; an empty line parts paragraphs.
set(CPACK_PACKAGE_DESCRIPTION
"Gabblenet is a chat door a BBS starts for a caller on one of its nodes.
Callers on all nodes chat with each other in named public and private rooms,
keystroke by keystroke or line by line, whisper, use the sysop's action
words, answer a questionnaire and page users elsewhere on the board.
Terminals may be plain CP437, ANSI or AVATAR. The sysop watches every node's
local screen with status lines and function keys.

The package holds the door GBNET! (gbnet), the questionnaire compiler
GBNT!QST (gbnt-qst), the action table creator GBNT!ACT (gbnt-act), the
exchange service nodeweaver with systemd units for it, the sysop's console
gbnet-monitor (lists the running doors, watches and takes over a node), the
IRC link gbnet-link (links a board's public rooms to IRC channels, so that
boards chat with each other), the configuration file
/etc/gabblenet/gabblenet.conf that all of them read, manual pages and sample
data.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Run-time libraries from what the programs link (dpkg-shlibdeps); adduser for
# the service user made at install.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
configure_file(packaging/postinst.in "${gbnet_doc_build}/postinst" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${gbnet_doc_build}/postinst;${PROJECT_SOURCE_DIR}/packaging/postrm;${PROJECT_SOURCE_DIR}/packaging/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
