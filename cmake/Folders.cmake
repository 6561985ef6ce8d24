# The folder libraries and the graph between them, read from cmake/folders.txt.
#
# kestrine_<folder> is built from every .cpp of the folder and its subfolders
# (app/main.cpp and app/earlier/main.cpp are the programs, not the library) and links the folders the
# table lists for it, PUBLIC: a folder reaches what its lower folders reach.
# A folder without sources yet is an interface target with the same links.

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/folders.txt)
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/folders.txt _kestrine_table REGEX "^[a-z]+:")
set(KESTRINE_FOLDERS "")
foreach(row IN LISTS _kestrine_table)
  string(REGEX MATCH "^([a-z]+):(.*)$" _ "${row}")
  set(folder ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "[a-z]+" uses "${CMAKE_MATCH_2}")
  foreach(lower IN LISTS uses)
    if(NOT lower IN_LIST KESTRINE_FOLDERS)
      message(FATAL_ERROR "cmake/folders.txt: ${folder} uses ${lower}, which is not a folder listed above it")
    endif()
  endforeach()
  list(APPEND KESTRINE_FOLDERS ${folder})
  set(KESTRINE_USES_${folder} ${uses})
endforeach()

# Sources compiled on their own in a unity build: each declares a file-local
# helper or constant under a name that another source of its folder uses too.
set(KESTRINE_UNITY_ALONE
  util/SyncedFileCopy.cpp
  platform/FramePlayback.cpp
  stereo/RectifierAdvance.cpp
  detection/DepthMapAnalyzerViews.cpp
  detection/ObjectAnalyzer.cpp
  detection/TrackZoneEvaluation.cpp
  counting/HeatCounter.cpp
  counting/LineCounter.cpp
  counting/MultiClassLineCounter.cpp
  counting/QueueCountingCounterV3.cpp
  legacy/PersonPathReader.cpp
  legacy/RecordScheduleLog.cpp
  sim/StereoSceneRenderer.cpp
  web/DrawingPrimitives.cpp
  # The message-broker consumer and what holds it stay objects of their own,
  # so the earlier program, linked statically, takes in no broker client.
  net/RabbitmqcTransport.cpp
  web/RabbitMQ.cpp
  app/StaffButtonSources.cpp)

function(kestrine_folder_library folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/app/(earlier/)?main\\.cpp$")
  set(uses "")
  foreach(lower IN LISTS KESTRINE_USES_${folder})
    list(APPEND uses kestrine_${lower})
  endforeach()
  if(sources AND KESTRINE_SHARED_FOLDERS)
    # Compiled once; the objects make a shared library for the tests and tools
    # and a static one (kestrine_<folder>_static) for the two programs.
    set(static_uses "")
    foreach(lower IN LISTS KESTRINE_USES_${folder})
      list(APPEND static_uses kestrine_${lower}_static)
    endforeach()
    add_library(kestrine_${folder}_objects OBJECT ${sources})
    kestrine_target_defaults(kestrine_${folder}_objects)
    if(KESTRINE_UNITY)
      set_target_properties(kestrine_${folder}_objects PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTRINE_UNITY_BATCH})
      set(alone ${KESTRINE_UNITY_ALONE})
      list(FILTER alone INCLUDE REGEX "^${folder}/")
      list(TRANSFORM alone PREPEND ${CMAKE_SOURCE_DIR}/)
      if(alone)
        set_source_files_properties(${alone} TARGET_DIRECTORY kestrine_${folder}_objects
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
    target_link_libraries(kestrine_${folder}_objects PUBLIC kestrine_external)
    add_library(kestrine_${folder} SHARED $<TARGET_OBJECTS:kestrine_${folder}_objects>)
    target_link_libraries(kestrine_${folder} PUBLIC ${uses} kestrine_external)
    add_library(kestrine_${folder}_static STATIC $<TARGET_OBJECTS:kestrine_${folder}_objects>)
    target_link_libraries(kestrine_${folder}_static PUBLIC ${static_uses} kestrine_external)
  elseif(sources)
    add_library(kestrine_${folder} STATIC ${sources})
    kestrine_target_defaults(kestrine_${folder})
    target_link_libraries(kestrine_${folder} PUBLIC ${uses} kestrine_external)
    add_library(kestrine_${folder}_static ALIAS kestrine_${folder})
  else()
    add_library(kestrine_${folder} INTERFACE)
    target_link_libraries(kestrine_${folder} INTERFACE ${uses} kestrine_external)
    if(KESTRINE_SHARED_FOLDERS)
      set(static_uses "")
      foreach(lower IN LISTS KESTRINE_USES_${folder})
        list(APPEND static_uses kestrine_${lower}_static)
      endforeach()
      add_library(kestrine_${folder}_static INTERFACE)
      target_link_libraries(kestrine_${folder}_static INTERFACE ${static_uses} kestrine_external)
    else()
      add_library(kestrine_${folder}_static ALIAS kestrine_${folder})
    endif()
  endif()
endfunction()

# What a source file needs from its includes: the folder libraries of the
# folders it includes (kestrine_<folder>) and, for the test support headers
# it includes, their libraries (kestrine_test_support_<Name>) or, for a
# header-only one, what that header needs in turn. Used for the programs
# under tools/ and bench/ and for the tests, so each links what it uses.
function(kestrine_included_libraries out)
  set(result "")
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST seen OR NOT EXISTS ${file})
      continue()
    endif()
    list(APPEND seen ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      if(line MATCHES "\"tests/support/([A-Za-z0-9_]+)\\.h\"")
        set(name ${CMAKE_MATCH_1})
        if(EXISTS ${CMAKE_SOURCE_DIR}/tests/support/${name}.cpp)
          list(APPEND result kestrine_test_support_${name})
        else()
          list(APPEND pending ${CMAKE_SOURCE_DIR}/tests/support/${name}.h)
        endif()
      elseif(line MATCHES "\"((tests|bench)/[A-Za-z0-9_/]+\\.h)\"")
        list(APPEND pending ${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_1})
      elseif(line MATCHES "\"([a-z]+)/")
        if(CMAKE_MATCH_1 IN_LIST KESTRINE_FOLDERS)
          list(APPEND result kestrine_${CMAKE_MATCH_1})
        endif()
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()
