{
  "variables": {
    "velmora_sanitize%": 0,
    "velmora_tests%": 0,
    "velmora_bundle%": "",
    "velmora_pool%": 1,
    "header_sources": [
      "src/velmora/imgcodecs/header_bmp.cc",
      "src/velmora/imgcodecs/header_bytes.cc",
      "src/velmora/imgcodecs/header_exif.cc",
      "src/velmora/imgcodecs/header_exr.cc",
      "src/velmora/imgcodecs/header_files.cc",
      "src/velmora/imgcodecs/header_jpeg.cc",
      "src/velmora/imgcodecs/header_jpeg2000.cc",
      "src/velmora/imgcodecs/header_netpbm.cc",
      "src/velmora/imgcodecs/header_png.cc",
      "src/velmora/imgcodecs/header_tiff.cc",
      "src/velmora/imgcodecs/header_webp.cc",
      "src/velmora/imgcodecs/image_header.cc"
    ],
    "common_sources": [
      "src/velmora/common/arguments.cc",
      "src/velmora/common/async_operation.cc",
      "src/velmora/common/block_pool.cc",
      "src/velmora/common/bulk_copy.cc",
      "src/velmora/common/byte_view.cc",
      "src/velmora/common/call_frame.cc",
      "src/velmora/common/failure.cc",
      "src/velmora/common/function_table.cc",
      "src/velmora/common/library_work.cc",
      "src/velmora/common/mat_object.cc",
      "src/velmora/common/mat_source.cc",
      "src/velmora/common/mat_target.cc",
      "src/velmora/common/type_converters.cc",
      "src/velmora/common/type_converters_geometry.cc",
      "src/velmora/common/type_converters_mat.cc"
    ]
  },
  "target_defaults": {
    "include_dirs": [
      "src",
      "<!(node -p \"require('node-addon-api').include_dir\")"
    ],
    "defines": ["NAPI_VERSION=8", "NAPI_DISABLE_CPP_EXCEPTIONS", "NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS"],
    "cflags!": ["-fno-exceptions", "-O3"],
    "cflags_cc!": ["-fno-exceptions", "-fno-rtti", "-std=gnu++17", "-O3"],
    "cflags_cc": [
      "-std=c++17",
      "-fexceptions",
      "-O2",
      "-Wall",
      "-Wextra"
    ],
    "conditions": [
      ["velmora_pool==0", {"defines": ["VELMORA_WITHOUT_POOL"]}],
      ["OS=='win'", {"sources": ["src/velmora/common/windows_module.cc"]}],
      ["velmora_bundle==''", {
        "cflags_cc": ["<!@(node install/opencv-config.js cflags)"],
        "libraries": ["<!@(node install/opencv-config.js libraries)"]
      }],
      ["velmora_bundle=='' and OS=='linux'", {
        "defines": ["VELMORA_SHARED_OPENCV"],
        "ldflags": ["-Wl,-z,nodelete"]
      }],
      ["velmora_bundle!=''", {
        "cflags_cc": ["-isystem", "<(velmora_bundle)/include/opencv4", "-ffunction-sections", "-fdata-sections"],
        "ldflags": [
          "-Wl,--exclude-libs,ALL",
          "-Wl,--version-script=<(module_root_dir)/deps/exports.map",
          "-Wl,--gc-sections",
          "-Wl,-z,nodelete",
          "-static-libstdc++",
          "-static-libgcc"
        ],
        "libraries": [
          "-Wl,--start-group",
          "<(velmora_bundle)/lib/libopencv_imgcodecs.a",
          "<(velmora_bundle)/lib/libopencv_imgproc.a",
          "<(velmora_bundle)/lib/libopencv_core.a",
          "<(velmora_bundle)/lib/libtiff.a",
          "<(velmora_bundle)/lib/libwebp.a",
          "<(velmora_bundle)/lib/libopenjp2.a",
          "<(velmora_bundle)/lib/libpng16.a",
          "<(velmora_bundle)/lib/libjpeg.a",
          "<(velmora_bundle)/lib/libz.a",
          "-Wl,--end-group",
          "-ldl",
          "-lpthread",
          "-lm"
        ]
      }],
      ["velmora_sanitize==1", {
        "cflags_cc": ["-fsanitize=address,undefined,float-cast-overflow", "-fno-sanitize-recover=all", "-fno-omit-frame-pointer", "-g"],
        "ldflags": ["-fsanitize=address,undefined"]
      }]
    ],
    "xcode_settings": {
      "GCC_ENABLE_CPP_EXCEPTIONS": "YES",
      "GCC_ENABLE_CPP_RTTI": "YES",
      "CLANG_CXX_LANGUAGE_STANDARD": "c++17",
      "GCC_OPTIMIZATION_LEVEL": "2",
      "MACOSX_DEPLOYMENT_TARGET": "11.0",
      "OTHER_CPLUSPLUSFLAGS": ["-Wall", "-Wextra", "<!@(node install/opencv-config.js cflags)"]
    },
    "msvs_settings": {
      "VCCLCompilerTool": {
        "ExceptionHandling": 1,
        "AdditionalOptions": ["/std:c++17", "/utf-8", "<!@(node install/opencv-config.js cflags)"]
      }
    }
  },
  "targets": [
    {
      "target_name": "velmora",
      "sources": [
        "<@(common_sources)",
        "src/addon.cc",
        "src/velmora/velmora.cc",
        "src/velmora/core/core.cc",
        "src/velmora/core/release.cc",
        "src/velmora/core/runtime_info.cc",
        "src/velmora/imgproc/imgproc.cc",
        "src/velmora/imgproc/gaussian_blur.cc",
        "src/velmora/imgproc/resize.cc",
        "src/velmora/imgproc/cvt_color.cc",
        "src/velmora/imgproc/color_guards.cc",
        "src/velmora/imgcodecs/imgcodecs.cc",
        "src/velmora/imgcodecs/image_files.cc",
        "src/velmora/imgcodecs/decode_options.cc",
        "src/velmora/imgcodecs/file_reader.cc",
        "src/velmora/imgcodecs/file_writer.cc",
        "src/velmora/imgcodecs/memory_codecs.cc",
        "src/velmora/imgcodecs/scratch_file.cc",
        "src/velmora/imgcodecs/image_metadata.cc",
        "src/velmora/imgcodecs/library_codecs.cc",
        "<@(header_sources)",
        "src/velmora/objdetect/objdetect.cc",
        "src/velmora/features2d/features2d.cc",
        "src/velmora/photo/photo.cc",
        "src/velmora/promises/promises.cc",
        "src/velmora/promises/chain.cc",
        "src/velmora/calib3d/calib3d.cc",
        "src/velmora/flann/flann.cc",
        "src/velmora/videoio/videoio.cc",
        "src/velmora/gapi/gapi.cc"
      ],
      "conditions": [
        ["OS=='win'", {"sources": ["src/velmora/imgcodecs/windows_files.cc"]}]
      ]
    }
  ],
  "conditions": [
    ["velmora_tests==1", {
      "targets": [
        {
          "target_name": "velmora_probe",
          "sources": [
            "<@(common_sources)",
            "test/native/converter_probe.cc"
          ]
        }
      ]
    }]
  ]
}
