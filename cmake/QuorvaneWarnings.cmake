# Warning flags for every target of ours. Third-party headers (Qt, GoogleTest) come in as system
# includes through their imported targets, so these flags apply to our own code only. The macOS
# compile check (tests/macos) passes the same flags to the sources it checks.
set(QUORVANE_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast -Wshadow -Wconversion
    -Wformat=2 -Woverloaded-virtual)

function(quorvane_set_warnings target)
    target_compile_options(${target} PRIVATE ${QUORVANE_WARNING_FLAGS})
    if(QUORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
