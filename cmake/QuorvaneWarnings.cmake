# Warning flags for every target of ours. Third-party headers (Qt, GoogleTest) come in as system
# includes through their imported targets, so these flags apply to our own code only.
function(quorvane_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast)
    if(QUORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
