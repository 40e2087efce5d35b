# Warnings for every target of the project; sanitizers when asked for.
if(MSVC)
  add_compile_options(/W4)
else()
  add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Wformat=2
                      -Wimplicit-fallthrough)
endif()
if(KVITOR_WERROR)
  add_compile_options(-Werror)
endif()
if(KVITOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
