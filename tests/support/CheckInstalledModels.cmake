# Installs the models component of the build in BUILD_DIR into PREFIX and checks that every file
# of App/Resources/Models (SOURCE_DIR) arrived in PREFIX/MODELS_DIR, the person detector among them.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DMODELS_DIR=... -P CheckInstalledModels.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component models
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing the models failed: ${status}")
endif()
file(GLOB_RECURSE shipped RELATIVE ${SOURCE_DIR}/App/Resources/Models ${SOURCE_DIR}/App/Resources/Models/*)
list(APPEND shipped Person/yolo-fastest-1.1_body.cfg Person/yolo-fastest-1.1_body.weights Person/LICENSE)
foreach(file ${shipped})
  if(NOT EXISTS ${PREFIX}/${MODELS_DIR}/${file})
    message(FATAL_ERROR "not installed: ${MODELS_DIR}/${file}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
