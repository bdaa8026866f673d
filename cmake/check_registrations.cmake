# Fails when a source of python/ names py::class_ or py::enum_ (however
# spelled) outside python/cast.h: every class and enum of the module registers
# through bound_class, bound_enum or record_class (python/cast.h), which
# refuse at compile time a type with no line in python/initialised.h, whose
# caster refuses setters on classes that are not settable records. Run by the
# build before the module compiles (cmake -DROOT=<source dir> -P
# check_registrations.cmake).
file(GLOB files ${ROOT}/python/*.h ${ROOT}/python/*.cpp)
set(violations "")
foreach(file ${files})
  get_filename_component(name ${file} NAME)
  if(name STREQUAL "cast.h")
    continue()
  endif()
  file(RELATIVE_PATH rel ${ROOT} ${file})
  set(pattern "(^|[^A-Za-z0-9_])(class_|enum_)[ \t]*<")
  file(STRINGS ${file} lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    # Text, not a list: a line may hold ';'.
    string(APPEND violations "\n  ${rel}: ${line}")
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Classes and enums register through bound_class, bound_enum or record_class "
                      "(python/cast.h), not py::class_ or py::enum_:${violations}")
endif()
