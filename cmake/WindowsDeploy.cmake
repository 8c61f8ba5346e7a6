# The window for Windows as a folder that runs as it is: beside kt4500-config.exe the Qt DLLs
# it links, the platform and style plugins that Qt loads from platforms/ and styles/ beside
# the program, and the MinGW runtime DLLs that Qt and the program need. The build folder is
# such a folder after every build; `cmake --install` copies the same files, and nothing else,
# to the prefix from which the installer is packed.

set(KT_COMPANY "TALVO Technology Corp.")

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

install(TARGETS kt4500-config RUNTIME DESTINATION .)
install(FILES ${kt_dlls} DESTINATION .)
install(FILES ${kt_platform_plugin} DESTINATION platforms)
install(FILES ${kt_style_plugin} DESTINATION styles)
