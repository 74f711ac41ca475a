# Compiler and linker settings shared by every target.

add_compile_options(-Wall -Wextra -Werror -Wshadow -Wformat=2 -Wundef)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The appliance must keep working past 2038 and with large files.
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()
add_compile_definitions(_GNU_SOURCE)
# Builds are reproducible in any folder: debug information, __FILE__ and the build id
# derived from them name the source and build folders by fixed names. The build
# folder's map comes last so that it wins where the build folder lies inside the
# sources.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
if(CMAKE_CROSSCOMPILING AND CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
  add_compile_options(-Os)
endif()

if(MB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz tree instruments every object for libFuzzer's coverage; only the fuzz
# targets link libFuzzer itself.
if(MB_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The target's libcrypt is unpacked into the build tree (scripts/arm-sysroot.sh).
if(CMAKE_CROSSCOMPILING)
  set(MB_TARGET_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
  include_directories(SYSTEM ${MB_TARGET_SYSROOT}/usr/include)
  set(MB_CRYPT_LIB ${MB_TARGET_SYSROOT}/usr/lib/arm-linux-gnueabi/libcrypt.so)
  set(CMAKE_BUILD_RPATH ${MB_TARGET_SYSROOT}/lib/arm-linux-gnueabi)
elseif(MB_SANITIZE OR MB_FUZZ)
  # The sanitizer runtime defines crypt itself (an interceptor that forwards to the
  # real one), so --as-needed would drop libcrypt and leave nothing to forward to.
  set(MB_CRYPT_LIB "-Wl,--push-state,--no-as-needed" crypt "-Wl,--pop-state")
else()
  set(MB_CRYPT_LIB crypt)
endif()

# Product code: no exceptions, no RTTI, no guard calls into the C++ runtime.
function(mb_product target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables>)
endfunction()

# A shipped program links with the C driver, so any use of the C++ runtime library
# fails the link instead of adding libstdc++ to the program's needs.
function(mb_program target)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  # Symbols bound at start: forked children (one per web connection) would
  # otherwise each resolve the same lazy bindings again.
  target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-z,now -static-libgcc)
  if(MB_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
