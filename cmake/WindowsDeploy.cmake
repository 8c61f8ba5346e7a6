# The window for Windows as a folder that runs as it is: beside kt4500-config.exe the Qt DLLs
# it links, the platform and style plugins that Qt loads from platforms/ and styles/ beside
# the program, and the MinGW runtime DLLs that Qt and the program need. The build folder is
# such a folder after every build; `cmake --install` copies the same files, and nothing else,
# to the prefix from which the installer is packed.

# The program's version resource, and its icon, rendered by kt4500-icon of a Linux build (the
# drawing needs a running Qt, which a cross build does not have). Without that tool the
# program has no icon of its own in Explorer (the window still shows its icon).
set(KT_ICON_TOOL "" CACHE FILEPATH "kt4500-icon of a Linux build of this project")
set(KT_WINDOWS_ICON ${CMAKE_BINARY_DIR}/kt4500-config.ico)
set(KT_ICON_RESOURCE "")
if(KT_ICON_TOOL)
    if(NOT EXISTS "${KT_ICON_TOOL}")
        message(FATAL_ERROR "KT_ICON_TOOL: no kt4500-icon at '${KT_ICON_TOOL}' "
                            "(cmake --build --preset dev --target kt4500-icon)")
    endif()
    add_custom_command(
        OUTPUT ${KT_WINDOWS_ICON}
        COMMAND ${KT_ICON_TOOL} --ico ${KT_WINDOWS_ICON}
        DEPENDS ${KT_ICON_TOOL}
        COMMENT "Rendering the program's icon"
        VERBATIM)
    set(KT_ICON_RESOURCE "1 ICON \"${KT_WINDOWS_ICON}\"")
    set_source_files_properties(${CMAKE_BINARY_DIR}/kt4500-config.rc
        PROPERTIES OBJECT_DEPENDS ${KT_WINDOWS_ICON})
else()
    message(STATUS "KT_ICON_TOOL is not set: kt4500-config.exe gets no icon resource")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kt4500-config.rc.in
    ${CMAKE_BINARY_DIR}/kt4500-config.rc @ONLY)
target_sources(kt4500-config PRIVATE ${CMAKE_BINARY_DIR}/kt4500-config.rc)

set(kt_dlls $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
if(MINGW)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "the MinGW runtime ${dll} is not found")
        endif()
        file(REAL_PATH "${path}" path)
        list(APPEND kt_dlls ${path})
    endforeach()
endif()
set(kt_platform_plugin $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>)
set(kt_style_plugin $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)

set(kt_dir $<TARGET_FILE_DIR:kt4500-config>)
add_custom_command(TARGET kt4500-config POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kt_dlls} ${kt_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kt_dir}/platforms ${kt_dir}/styles
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kt_platform_plugin} ${kt_dir}/platforms
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kt_style_plugin} ${kt_dir}/styles
    VERBATIM)

# The notices that go with the program and the libraries it ships: the program's licence
# statement and what each library is, under which licence and where Qt's source is to be had
# (NOTICE.txt, also the installer's licence page), the licence texts (licenses\), and our
# change to Qt's source (source\). Debian's copyright files of the source packages these
# DLLs were built from hold the libraries' notices and licence texts in full. Written with
# Windows line ends.
find_program(KT_DPKG_QUERY dpkg-query)
set(KT_QT_SOURCE_VERSION ${Qt6_VERSION})
if(KT_DPKG_QUERY)
    execute_process(COMMAND ${KT_DPKG_QUERY} -W -f=\${source:Version} qt6-base-dev-tools
        OUTPUT_VARIABLE version RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed)
        set(KT_QT_SOURCE_VERSION ${version})
    endif()
endif()
file(GLOB kt_qt_patch ${PROJECT_SOURCE_DIR}/scripts/qt-windows/*.patch)
list(LENGTH kt_qt_patch count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "NOTICE.txt names one change to Qt's source, not ${count}")
endif()
get_filename_component(KT_QT_PATCH_NAME ${kt_qt_patch} NAME)
set(kt_notices ${CMAKE_BINARY_DIR}/notices)
function(kt_notice source destination)
    if(NOT EXISTS ${source})
        message(FATAL_ERROR "${source} is missing (bash scripts/setup.sh windows installs it)")
    endif()
    file(READ ${source} text)
    string(REGEX REPLACE "\r?\n" "\r\n" text "${text}")
    file(WRITE ${kt_notices}/${destination} "${text}")
endfunction()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/NOTICE.txt.in ${kt_notices}/NOTICE.txt
    @ONLY NEWLINE_STYLE CRLF)
kt_notice(/usr/share/common-licenses/LGPL-3 licenses/LGPL-3.0.txt)
kt_notice(/usr/share/common-licenses/GPL-3 licenses/GPL-3.0.txt)
kt_notice(/usr/share/doc/qt6-base-dev-tools/copyright licenses/Qt-copyright.txt)
kt_notice(/usr/share/doc/gcc-mingw-w64-base/copyright licenses/GCC-runtime-copyright.txt)
kt_notice(/usr/share/doc/mingw-w64-common/copyright licenses/MinGW-w64-copyright.txt)
file(COPY ${kt_qt_patch} DESTINATION ${kt_notices}/source) # as it applies, line ends kept
add_custom_command(TARGET kt4500-config POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${kt_notices} ${kt_dir}
    VERBATIM)

install(TARGETS kt4500-config RUNTIME DESTINATION .)
install(DIRECTORY ${kt_notices}/ DESTINATION .)

# What the installer says of the program, for scripts/windows-installer.sh to hand to makensis.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/installer-product.nsh @ONLY CONTENT [[
!define VERSION "@PROJECT_VERSION@"
!define COMPANY "@KT_COMPANY@"
!define COPYRIGHT "@KT_COPYRIGHT@"
]])
install(FILES ${kt_dlls} DESTINATION .)
install(FILES ${kt_platform_plugin} DESTINATION platforms)
install(FILES ${kt_style_plugin} DESTINATION styles)
