# The one INTERFACE target every library, program and test links: language level,
# warnings and Qt's safety defines.
add_library(zandrel_build_options INTERFACE)
target_compile_features(zandrel_build_options INTERFACE cxx_std_20)
target_compile_options(zandrel_build_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-missing-field-initializers
  $<$<BOOL:${ZANDREL_WARNINGS_AS_ERRORS}>:-Werror>)
target_compile_definitions(zandrel_build_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS)
if(ZANDREL_SANITIZE)
  target_compile_options(zandrel_build_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    # GCC 12 reports false maybe-uninitialized warnings inside libstdc++ under ASan.
    -Wno-maybe-uninitialized)
  target_link_options(zandrel_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(ZANDREL_BUILD_FUZZ)
  target_compile_options(zandrel_build_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(zandrel_build_options INTERFACE -fsanitize=address,undefined)
endif()
