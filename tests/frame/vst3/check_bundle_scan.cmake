# Loads the bundle with zuna-host and checks what a host sees of it: the factory record and
# both class records, with the class ids of the edition's description document.
# cmake -DHOST=<zuna-host> -DBUNDLE=<Name.vst3> -DEDITION=<Zuna|ZunaFX> -P check_bundle_scan.cmake
execute_process(COMMAND "${HOST}" scan "${BUNDLE}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zuna-host scan exited with ${rc}")
endif()

# Class ids as hosts print them (bytes in memory order) for the documents' texts, worked
# out by hand from the document layout: the first 8 digits and the next two groups of 4
# are stored byte-reversed.
if(EDITION STREQUAL "ZunaFX")
  set(name "ZunaFX")
  set(sub "Fx")
  set(processor "B144C6AF1EE0849677EE520BF924F36E") # AFC644B1 E01E 9684 77EE520BF924F36E
  set(controller "EC7D966B44BE04AD337A7E311C8F744F") # 6B967DEC BE44 AD04 337A7E311C8F744F
else()
  set(name "Zuna")
  set(sub "Instrument[|]Synth")
  set(processor "B144C6AF16E074DE77EE520BF924F36E") # AFC644B1 E016 DE74 77EE520BF924F36E
  set(controller "6F85966B44BE04AD337A7E311C8F744F") # 6B96856F BE44 AD04 337A7E311C8F744F
endif()

set(expected
  "Interfaces: IPluginFactory IPluginFactory2 IPluginFactory3\n"
  "Factory:\n  vendor: Veskara\n"
  "  flags: 0x10 [(]unicode[)]\nClasses: 2\n"
  "Class 0:\n  cid: ${processor}\n  category: Audio Module Class\n  name: ${name}\n  cardinality: 2147483647 [(]many instances[)]\n  class flags: 0x1\n  sub-categories: ${sub}\n  vendor: \n  version: 1[.]4[.]0[.]82a3f41\n  sdk version: VST 3[.]7[.]7\n"
  "Class 1:\n  cid: ${controller}\n  category: Component Controller Class\n  name: ${name}\n  cardinality: 2147483647 [(]many instances[)]\n  class flags: 0x0\n  sub-categories: \n  vendor: \n  version: 1[.]4[.]0[.]82a3f41\n  sdk version: VST 3[.]7[.]7\n")
foreach(pattern IN LISTS expected)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "scan output does not contain:\n${pattern}")
  endif()
endforeach()
