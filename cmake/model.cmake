# The camera model a build of the SDK is made for: its product id selects the
# cameras the SDK lists, and its name goes into the registry key
# ("Software\Kestro\Orvane<name>3T2Sdk") and the device names
# ("Orvane<name>-USB3-T2_01"). The default, 0x3170, is the VK7A build.
set(ORVANE_MODEL_PRODUCT_ID "0x3170" CACHE STRING
    "USB product id of the camera model this SDK build is made for")

# product id, model name, sensor width, sensor height
set(_orvane_models
    0x3020 MT9F001 4608 3288   0x3030 MT9P001 2592 1944   0x3040 MT9J001 3856 2764
    0x3042 MT9J001 3856 2764   0x3050 ICX274 1600 1200    0x3090 VM3A 2336 1752
    0x30B0 VM3B 4896 3264      0x30C0 VM3C 6576 4384      0x30F0 IMX178 3072 2048
    0x3100 IMX174 1920 1200    0x3110 IMX183 5520 3680    0x3120 IMX159 4800 3520
    0x3130 VX1A 1920 1080      0x3140 VK8A 1280 1024      0x3150 VK7B 640 512
    0x3170 VK7A 320 256        0x3180 VK7D 1280 1024      0x3190 VL2B 512 512
    0x31A0 VL2A 256 256        0x31B0 IMX250 2448 2048    0x31B4 IMX264 2448 2048
    0x31C0 IMX252 2048 1536    0x31C4 IMX265 2048 1536    0x31D0 VL2C 1024 1024
    0x31E0 VK8B 2048 2048      0x31F0 IMX226 4168 3062    0x3200 VK7C 640 512
    0x3210 VL2D 2048 2048      0x3220 VL3A 320 256        0x3260 IMX990 1280 1024
    0x3270 IMX990C 1280 1024   0x3280 IMX991 640 512      0x3290 IMX991C 640 512
    0x32A0 IMX250B 2448 2048   0x32B0 VK9A 1936 1096      0x32C0 VK9B 1280 1024
    0x32D0 VK8C 4096 4096      0x32E0 IMX536 2848 2848    0x32F0 IMX487 2848 2848
    0x3300 IMX273 1440 1080)

string(TOUPPER "${ORVANE_MODEL_PRODUCT_ID}" _orvane_pid)
string(REPLACE "0X" "0x" _orvane_pid "${_orvane_pid}")
list(FIND _orvane_models "${_orvane_pid}" _orvane_at)
if(_orvane_at EQUAL -1)
  message(FATAL_ERROR "ORVANE_MODEL_PRODUCT_ID ${ORVANE_MODEL_PRODUCT_ID} is not a product of the family")
endif()
math(EXPR _orvane_name_at "${_orvane_at} + 1")
math(EXPR _orvane_width_at "${_orvane_at} + 2")
math(EXPR _orvane_height_at "${_orvane_at} + 3")
list(GET _orvane_models ${_orvane_name_at} ORVANE_MODEL_NAME)
list(GET _orvane_models ${_orvane_width_at} ORVANE_MODEL_WIDTH)
list(GET _orvane_models ${_orvane_height_at} ORVANE_MODEL_HEIGHT)
message(STATUS "SDK build for ${ORVANE_MODEL_NAME} (product ${_orvane_pid})")

# The default build compiles exactly as before: the sources carry the VK7A
# values as their defaults. Another model's values reach the rooms that name
# the model (storage's registry key, the session), and what builds on them.
function(orvane_apply_model)
  if(NOT _orvane_pid STREQUAL "0x3170")
    target_compile_definitions(orvane_storage PUBLIC
                               ORVANE_MODEL_PRODUCT_ID=${_orvane_pid}
                               ORVANE_MODEL_NAME="${ORVANE_MODEL_NAME}"
                               ORVANE_MODEL_WIDTH=${ORVANE_MODEL_WIDTH}
                               ORVANE_MODEL_HEIGHT=${ORVANE_MODEL_HEIGHT})
  endif()
endfunction()
