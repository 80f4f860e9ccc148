# One folder is one layer and one library; a layer may use only those below
# it. Three checks hold that order:
#  - configuring fails when a layer declares a link to a layer it may not use
#    (or, below screen/, to Qt);
#  - each layer links whole into a program of its own with nothing but its
#    declared dependencies, so a symbol it takes from a higher layer fails
#    the build;
#  - the test layers.includes reads every #include of the production folders.
# A layer this build does not make (the window without Qt, or one not
# written yet) is skipped.

set(DravikLayers platform convert jpeg export batch screen ui)
set(DravikBelow_platform "")
set(DravikBelow_convert platform)
set(DravikBelow_jpeg convert platform)
set(DravikBelow_export jpeg convert platform)
set(DravikBelow_batch export jpeg convert platform)
set(DravikBelow_screen jpeg convert platform)
set(DravikBelow_ui screen export jpeg convert platform)
set(DravikQtFree platform convert jpeg export batch)

set(LayerCheckFolder ${CMAKE_BINARY_DIR}/layer-check)
set(LayerCheckMain ${LayerCheckFolder}/main.cpp)
file(CONFIGURE OUTPUT ${LayerCheckMain} CONTENT "int main() { return 0; }\n")

set(IncludeRules)
foreach(Layer IN LISTS DravikLayers)
  list(JOIN DravikBelow_${Layer} "," Lower)
  list(APPEND IncludeRules "${Layer}=${Lower}")

  if(NOT TARGET dravik_${Layer})
    continue()
  endif()
  get_target_property(Linked dravik_${Layer} LINK_LIBRARIES)
  get_target_property(Interface dravik_${Layer} INTERFACE_LINK_LIBRARIES)
  foreach(Dependency IN LISTS Linked Interface)
    if(Dependency MATCHES "dravik_([a-z]+)" AND CMAKE_MATCH_1 IN_LIST DravikLayers
       AND NOT CMAKE_MATCH_1 IN_LIST DravikBelow_${Layer})
      message(FATAL_ERROR "dravik_${Layer} links ${Dependency}: ${Layer}/ may use only ${DravikBelow_${Layer}}")
    endif()
    if(Layer IN_LIST DravikQtFree AND Dependency MATCHES "Qt")
      message(FATAL_ERROR "dravik_${Layer} links ${Dependency}: nothing below screen/ uses Qt")
    endif()
  endforeach()

  add_executable(dravik_${Layer}_links_alone ${LayerCheckMain})
  target_link_libraries(dravik_${Layer}_links_alone PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,dravik_${Layer}>")
  set_target_properties(dravik_${Layer}_links_alone PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LayerCheckFolder})
endforeach()

if(BUILD_TESTING)
  add_test(NAME layers.includes
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-layer-includes.sh ${PROJECT_SOURCE_DIR} ${IncludeRules})
  set_tests_properties(layers.includes PROPERTIES LABELS layers)
endif()
