# Warnings for every target of the project; sanitizers when asked for.
if(MSVC)
  add_compile_options(/W4)
else()
  add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Wformat=2
                      -Wimplicit-fallthrough)
endif()
# GCC 12's flow analysis reports reads and writes out of bounds inside the
# standard library's own vector and string code when it inlines them at -O2
# (GCC bugs 105329, 105651, 106199): false positives, so off for that compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-array-bounds -Wno-restrict -Wno-stringop-overread -Wno-stringop-overflow)
endif()
if(KVITOR_WERROR)
  add_compile_options(-Werror)
endif()
if(KVITOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
