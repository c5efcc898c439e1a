#pragma once

// Marks the classes and functions the shared library exports.
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(KCPLOT_BUILDING_LIBRARY)
#    define KCPLOT_API __declspec(dllexport)
#  elif defined(KCPLOT_STATIC)
// Linked with the library's objects themselves (its own tests), not with the DLL.
#    define KCPLOT_API
#  else
#    define KCPLOT_API __declspec(dllimport)
#  endif
// The attribute goes on the declaration (exported in the library, imported in hosts) and marks
// the one plain definition in the family's source: an attribute on the definition itself is
// refused once the declaration has instantiated the class. GCC exports no inline member of a
// template instantiation; the shared library's export list adds them
// (cmake/KcplotWindowsExports.cmake).
#  define KCPLOT_TEMPLATE_EXTERN extern
#  define KCPLOT_TEMPLATE_DEFINITION_API
#else
#  define KCPLOT_API __attribute__((visibility("default")))
#  define KCPLOT_TEMPLATE_EXTERN extern
// The visibility comes from the declaration; GCC refuses it again on the definition.
#  define KCPLOT_TEMPLATE_DEFINITION_API
#endif

// Exported instantiations of the reference-holding templates: declared in the headers with
// KCPLOT_TEMPLATE_EXTERN, defined once in the class family's source with
// KCPLOT_TEMPLATE_DEFINITION_API.
