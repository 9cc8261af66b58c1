# Precompiled headers for the product libraries.
#
# The standard library's headers (and, in libraries that link Qt's widgets, Qt's most used
# headers) were most of what a product source compiled: its parse alone took two thirds of
# a compile. They are parsed once, into a header every such library reuses.
#
# Each header is built with the flags every library shares and none of a library's own
# definitions, so a library's own (an edition's, an export macro) leave it valid; Qt's is
# built with the definitions Qt's widgets bring to every library that links them.
# -Winvalid-pch, an error in the test stages, says when one does not fit.
#
# Only system headers, and a source still includes what it uses. Qt's keyword macros
# (slots, signals, emit) reach only libraries that link Qt's widgets, whose sources use Qt.
#
# zuna_precompiled(<target> <link items>...): <target> reuses the precompiled headers; Qt's
# when the items link Qt5::Widgets, directly or through others. zuna_library() calls it; the
# programs of tools/ and bench/ take it at the end of the configure, compiled as
# position-independent code as the libraries are (the later -fPIC wins over an executable's
# -fPIE, which the precompiled headers would not fit).

option(ZUNA_PCH "Precompile the standard library's and Qt's headers once for the product libraries" ON)
set(ZUNA_PCH_HEADERS
  algorithm array atomic bit chrono cmath complex condition_variable cstddef cstdint cstdio
  cstdlib cstring ctime cwchar deque exception functional iomanip iosfwd iterator limits list map
  memory mutex new numeric optional queue random ratio set sstream stdexcept string string_view
  system_error thread tuple type_traits typeinfo unordered_map unordered_set utility variant
  vector)
set(ZUNA_PCH_QT_HEADERS
  QtCore/QByteArray QtCore/QCoreApplication QtCore/QDir QtCore/QEvent QtCore/QFile QtCore/QMap
  QtCore/QMetaType QtCore/QObject QtCore/QPoint QtCore/QPointF QtCore/QPointer QtCore/QRect
  QtCore/QSize QtCore/QString QtCore/QStringList QtCore/QThread QtCore/QTimer QtCore/QVariant
  QtCore/QVector QtCore/Qt QtGui/QColor QtGui/QFont QtGui/QImage QtGui/QMouseEvent QtGui/QPainter
  QtWidgets/QApplication QtWidgets/QMenu QtWidgets/QPushButton QtWidgets/QWidget)

if(ZUNA_PCH)
  set(_zuna_pch_source "${PROJECT_BINARY_DIR}/zuna_pch_empty.cpp")
  # Left alone when present: a rewrite would rebuild what is compiled from it.
  file(CONFIGURE OUTPUT "${_zuna_pch_source}" CONTENT "")
  set(_zuna_pch_std "")
  foreach(header IN LISTS ZUNA_PCH_HEADERS)
    list(APPEND _zuna_pch_std "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
  endforeach()
  set(_zuna_pch_qt ${_zuna_pch_std})
  foreach(header IN LISTS ZUNA_PCH_QT_HEADERS)
    list(APPEND _zuna_pch_qt "$<$<COMPILE_LANGUAGE:CXX>:<${header}>>")
  endforeach()
  add_library(zuna_pch_std OBJECT "${_zuna_pch_source}")
  target_link_libraries(zuna_pch_std PRIVATE zuna_warnings)
  target_precompile_headers(zuna_pch_std PRIVATE ${_zuna_pch_std})
  add_library(zuna_pch_qt OBJECT "${_zuna_pch_source}")
  target_link_libraries(zuna_pch_qt PRIVATE zuna_warnings Qt5::Widgets)
  target_precompile_headers(zuna_pch_qt PRIVATE ${_zuna_pch_qt})
endif()

function(zuna_precompiled target)
  if(NOT ZUNA_PCH)
    return()
  endif()
  zuna_link_closure(linked ${ARGN})
  if("Qt5::Widgets" IN_LIST linked)
    target_precompile_headers(${target} REUSE_FROM zuna_pch_qt)
  else()
    target_precompile_headers(${target} REUSE_FROM zuna_pch_std)
  endif()
endfunction()

function(_zuna_precompiled_programs)
  get_property(directories DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY SUBDIRECTORIES)
  list(FILTER directories INCLUDE REGEX "^${PROJECT_SOURCE_DIR}/(tools|bench)$")
  zuna_programs_below(programs ${directories})
  foreach(target IN LISTS programs)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT own AND NOT reused)
      get_target_property(linked ${target} LINK_LIBRARIES)
      if(NOT linked)
        set(linked "")
      endif()
      target_compile_options(${target} PRIVATE -fPIC)
      zuna_precompiled(${target} ${linked})
    endif()
  endforeach()
endfunction()
if(ZUNA_PCH)
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _zuna_precompiled_programs)
endif()
