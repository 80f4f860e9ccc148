# One folder is one layer and one library; a layer may use only those below
# it. Three checks hold that order:
#  - configuring fails when a layer declares a link to a layer it may not use
#    (or, below screen/, to Qt);
#  - each layer links whole into a program of its own with nothing but its
#    declared dependencies, so a symbol it takes from a higher layer fails
#    the build;
#  - the test layers.includes reads every #include of the production folders,
#    and also fails when modules of one folder include each other.
# A layer this build does not make (the window without Qt, or one not
# written yet) is skipped.

set(DravikLayers platform convert jpeg export batch commands python screen ui)
set(DravikBelow_platform "")
set(DravikBelow_convert platform)
set(DravikBelow_jpeg convert platform)
set(DravikBelow_export jpeg convert platform)
set(DravikBelow_batch export jpeg convert platform)
set(DravikBelow_commands batch export jpeg convert platform)
set(DravikBelow_python commands batch export jpeg convert platform)
set(DravikBelow_screen jpeg convert platform)
set(DravikBelow_ui screen export jpeg convert platform)
set(DravikQtFree platform convert jpeg export batch commands python)

set(LayerCheckFolder ${CMAKE_BINARY_DIR}/layer-check)
set(LayerCheckMain ${LayerCheckFolder}/main.cpp)
file(CONFIGURE OUTPUT ${LayerCheckMain} CONTENT "int main() { return 0; }\n")

set(IncludeRules)
foreach(Layer IN LISTS DravikLayers)
  list(JOIN DravikBelow_${Layer} "," Lower)
  list(APPEND IncludeRules "${Layer}=${Lower}")
  list(JOIN DravikBelow_${Layer} ", " Allowed)
  if(NOT Allowed)
    set(Allowed "no other layer")
  endif()

  if(NOT TARGET dravik_${Layer})
    continue()
  endif()
  get_target_property(Linked dravik_${Layer} LINK_LIBRARIES)
  get_target_property(Interface dravik_${Layer} INTERFACE_LINK_LIBRARIES)
  # A library named dravik_<layer>_<part> belongs to that layer.
  foreach(Dependency IN LISTS Linked Interface)
    foreach(Other IN LISTS DravikLayers)
      if(NOT Other STREQUAL Layer AND NOT Other IN_LIST DravikBelow_${Layer}
         AND Dependency MATCHES "(^|[:<,])dravik_${Other}(_[a-z_]+)?($|[>,])")
        message(FATAL_ERROR "dravik_${Layer} links ${Dependency}: ${Layer}/ may use only ${Allowed}")
      endif()
    endforeach()
    if(Layer IN_LIST DravikQtFree AND Dependency MATCHES "(^|[:<,])Qt[0-9]*(::|[A-Z])")
      message(FATAL_ERROR "dravik_${Layer} links ${Dependency}: nothing below screen/ uses Qt")
    endif()
  endforeach()

  # An object library goes into a program whole anyway.
  get_target_property(Type dravik_${Layer} TYPE)
  if(Type STREQUAL STATIC_LIBRARY)
    set(Whole "$<LINK_LIBRARY:WHOLE_ARCHIVE,dravik_${Layer}>")
  elseif(Type STREQUAL OBJECT_LIBRARY)
    set(Whole dravik_${Layer})
  else()
    continue()
  endif()
  add_executable(dravik_${Layer}_links_alone ${LayerCheckMain})
  target_link_libraries(dravik_${Layer}_links_alone PRIVATE "${Whole}")
  set_target_properties(dravik_${Layer}_links_alone PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LayerCheckFolder})
endforeach()

if(BUILD_TESTING)
  add_test(NAME layers.includes
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-layer-includes.sh ${PROJECT_SOURCE_DIR} ${IncludeRules})
  set_tests_properties(layers.includes PROPERTIES LABELS layers)
endif()
