# Hardening of every binary we build: the server listens on the local network, so a memory fault in
# it should end in a crash, not in control of the process.
#   - stack canaries on functions with arrays or address-taken locals (-fstack-protector-strong);
#   - glibc's checked string and memory functions in optimised builds (_FORTIFY_SOURCE=2 needs
#     optimisation; sanitizer builds leave it out, since it hides accesses from AddressSanitizer);
#   - position-independent executables, so that ASLR moves the program too;
#   - on Linux, relocations read-only after start (-z relro -z now).
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
if(QUORVANE_SANITIZE STREQUAL "")
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
