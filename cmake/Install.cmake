# Installed layout: a bundle tree under the install prefix (default ~/.local/opt):
#   Orvane.app/Contents/{Info.plist, MacOS/Orvane, Resources/icons/hicolor/ (the menu entry's icon)}
#   Orvane.app/Contents/Library/LoginItems/OrvaneEngine.app/Contents/{Info.plist, MacOS/OrvaneEngine, Resources/}
#     MacOS/OrvaneEngine is what users start; the engine's program (MacOS/orvane-engine) sits beside it.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local/opt" CACHE PATH "Install root" FORCE)
endif()

set(ORVANE_APP_DIR "Orvane.app/Contents")
set(ORVANE_ENGINE_DIR "${ORVANE_APP_DIR}/Library/LoginItems/OrvaneEngine.app/Contents")

set(BUNDLE_IDENTIFIER "com.kestrelworks.orvane")
set(BUNDLE_NAME "Orvane")
set(BUNDLE_EXECUTABLE "Orvane")
configure_file(${CMAKE_SOURCE_DIR}/packaging/Info.plist.in ${CMAKE_BINARY_DIR}/bundle/Orvane.Info.plist @ONLY)
set(BUNDLE_IDENTIFIER "com.kestrelworks.orvane.engine")
set(BUNDLE_NAME "OrvaneEngine")
set(BUNDLE_EXECUTABLE "OrvaneEngine")
configure_file(${CMAKE_SOURCE_DIR}/packaging/Info.plist.in ${CMAKE_BINARY_DIR}/bundle/OrvaneEngine.Info.plist @ONLY)

install(TARGETS Orvane RUNTIME DESTINATION "${ORVANE_APP_DIR}/MacOS")
install(FILES ${CMAKE_BINARY_DIR}/bundle/Orvane.Info.plist DESTINATION "${ORVANE_APP_DIR}" RENAME Info.plist)
install(TARGETS OrvaneEngine OrvaneEngineProgram RUNTIME DESTINATION "${ORVANE_ENGINE_DIR}/MacOS")
install(FILES ${CMAKE_BINARY_DIR}/bundle/OrvaneEngine.Info.plist DESTINATION "${ORVANE_ENGINE_DIR}" RENAME Info.plist)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION "${ORVANE_ENGINE_DIR}/Resources")
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION "${ORVANE_APP_DIR}/Resources/icons")
