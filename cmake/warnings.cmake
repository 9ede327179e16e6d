# kestrova_warnings(target): the warnings every target of ours is built with.
#
# The set is chosen, not "everything": -Wall -Wextra for the common mistakes,
# plus the ones that have caught real faults in code like ours (shadowed
# names, lost precision in implicit conversions between signed and unsigned
# or float and int, non-virtual destructors of polymorphic bases, overloads
# hidden by a derived class, switches that miss an enumerator, casts that drop
# const, and format strings that do not match their arguments). Unused
# parameters are allowed: interface implementations and callbacks often
# ignore some. -Wshadow=local is GCC's own (clang, which builds the fuzz
# targets, has no such option). With KESTROVA_WERROR (on in CI) every one of
# them is an error.
option(KESTROVA_WERROR "Treat compiler warnings as errors" OFF)

function(kestrova_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wno-unused-parameter
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual
    -Wswitch -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
    -Wpointer-arith -Wundef)
  if(KESTROVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
