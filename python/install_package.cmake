# Installs the kt46va32 package where the Python of the install prefix looks for packages: a
# virtual environment or any other prefix in lib/pythonX.Y/site-packages, Debian's /usr/local in
# lib/pythonX.Y/dist-packages and Debian's /usr in lib/python3/dist-packages.
# KT46VA_PYTHON_INSTALL_DIR, when set, chooses the folder instead.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(KT46VA_PYTHON_INSTALL_DIR)
  set(folder "${KT46VA_PYTHON_INSTALL_DIR}")
elseif(EXISTS "${prefix}/pyvenv.cfg")
  set(folder "lib/python${KT46VA_PYTHON_VERSION}/site-packages")
elseif(prefix STREQUAL "/usr")
  set(folder "lib/python3/dist-packages")
elseif(prefix STREQUAL "/usr/local")
  set(folder "lib/python${KT46VA_PYTHON_VERSION}/dist-packages")
else()
  set(folder "lib/python${KT46VA_PYTHON_VERSION}/site-packages")
endif()
if(NOT IS_ABSOLUTE "${folder}")
  set(folder "${prefix}/${folder}")
endif()
file(INSTALL ${KT46VA_PYTHON_PACKAGE_FILES} DESTINATION "${folder}/kt46va32")
