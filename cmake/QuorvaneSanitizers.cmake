# Sanitizers apply to the whole build, so that every library a test links is instrumented alike.
if(QUORVANE_SANITIZE)
    list(JOIN QUORVANE_SANITIZE "," _qv_sanitizers)
    add_compile_options(-fsanitize=${_qv_sanitizers} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${_qv_sanitizers})
    if("undefined" IN_LIST QUORVANE_SANITIZE)
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()
