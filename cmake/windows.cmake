# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake) and tested under Wine:
# the platform layer's Windows files and the portable core above them. The window layer (GTK on Linux)
# has no Windows counterpart yet, so no application executable is built.

# nlohmann/json is header-only and the same for every target; Debian installs it for the host only.
# Only its own folder is made visible, never the rest of the host's headers.
set(QV_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QV_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${QV_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${QV_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# One static executable per program: no mingw runtime DLLs to copy next to it, under Wine or elsewhere.
add_link_options(-static)

add_subdirectory(src/base)
add_subdirectory(src/platform)
add_subdirectory(src/single_instance)

# The portable core above the platform layer, as far as it has tests here. The URL parser's domains get
# UTS #46 from the system's icu.dll (src/url/idna_windows.cpp).
add_subdirectory(src/url)
add_subdirectory(src/engine)
add_subdirectory(src/keys)
add_subdirectory(src/settings)
add_subdirectory(src/webview_shell)
add_subdirectory(src/app)

if(QUORVANE_BUILD_TESTS)
    enable_testing()
    # Debian's googletest sources, built with the cross compiler (they define the GTest:: names).
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    add_subdirectory(tests/windows)
endif()
