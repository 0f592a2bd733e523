#!/usr/bin/python3
"""A local label service for scripts/demo that answers Amazon Rekognition DetectLabels.

    /usr/bin/python3 scripts/demo_labels.py      # prints "127.0.0.1:PORT", serves until killed

It speaks the service's JSON 1.1 protocol (POST, X-Amz-Target RekognitionService.DetectLabels,
body {"Image": {"Bytes": base64}}) and really looks at the picture, with OpenCV's Haar cascades
from Debian's opencv-data: a cat's face gives "Cat", "Animal" and "Pet"; a person's face gives
"Person" and "Face"; anything else the generic "Photograph". A body that is no picture is
answered like the service does, 400 InvalidImageFormatException. The request's signature is not
checked: this serves a demonstration on loopback, not a test.
"""

import base64
import binascii
import json
import sys
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import cv2
import numpy

CASCADES = "/usr/share/opencv4/haarcascades/"
TARGET = "RekognitionService.DetectLabels"
CONTENT_TYPE = "application/x-amz-json-1.1"

CAT_FACES = [cv2.CascadeClassifier(CASCADES + name) for name in
             ("haarcascade_frontalcatface.xml", "haarcascade_frontalcatface_extended.xml")]
PERSON_FACE = cv2.CascadeClassifier(CASCADES + "haarcascade_frontalface_default.xml")


def _found(cascade, gray, *, scale, neighbours, smallest):
    return len(cascade.detectMultiScale(gray, scaleFactor=scale, minNeighbors=neighbours,
                                        minSize=(smallest, smallest))) > 0


def labels_of(gray):
    """Label names, the most specific first, for an 8-bit grayscale picture."""
    # A close-up fills the frame and cuts the ears off, and the cascades were trained on whole
    # faces: a border of half the longer side lets such a face fit their window. Both cat
    # cascades must agree, which keeps the stray hits of either one out.
    border = max(gray.shape) // 2
    framed = cv2.copyMakeBorder(gray, border, border, border, border, cv2.BORDER_REPLICATE)
    if all(_found(cascade, framed, scale=1.05, neighbours=3, smallest=30)
           for cascade in CAT_FACES):
        return [("Cat", 96.2), ("Animal", 96.2), ("Pet", 96.2)]
    # A person's face of at least an eighth of the picture: smaller hits are mostly texture.
    if _found(PERSON_FACE, gray, scale=1.1, neighbours=5, smallest=min(gray.shape) // 8):
        return [("Person", 98.1), ("Face", 97.4)]
    return [("Photograph", 71.0)]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, document):
        body = json.dumps(document).encode()
        self.send_response(status)
        self.send_header("Content-Type", CONTENT_TYPE)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("x-amzn-RequestId", str(uuid.uuid4()))
        self.end_headers()
        self.wfile.write(body)

    def _error(self, status, kind, message):
        self._answer(status, {"__type": kind, "Message": message})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.headers.get("X-Amz-Target") != TARGET:
            self._error(400, "UnknownOperationException", "only DetectLabels is served here")
            return
        try:
            image = base64.b64decode(json.loads(body)["Image"]["Bytes"], validate=True)
        except (ValueError, KeyError, TypeError, binascii.Error):
            self._error(400, "InvalidParameterException", "Request has invalid parameters")
            return
        gray = cv2.imdecode(numpy.frombuffer(image, numpy.uint8), cv2.IMREAD_GRAYSCALE)
        if gray is None:
            self._error(400, "InvalidImageFormatException", "Request has invalid image format")
            return
        labels = [{"Name": name, "Confidence": confidence, "Instances": [], "Parents": []}
                  for name, confidence in labels_of(gray)]
        self._answer(200, {"Labels": labels, "LabelModelVersion": "3.0"})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("%s:%d" % server.server_address[:2], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
