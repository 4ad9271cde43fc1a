;;; emacs_client.el --- Emacs with eglot as the client of diagstream-lsp -*- lexical-binding: t -*-
;; Visits the sources, starts diagstream-lsp with eglot, and writes what
;; Flymake holds for each buffer once it equals the expected set (or when it
;; gives up); then runs $REWRITE (the stream file written anew) and does so
;; again.  eglot keeps diagnostics only for visited files: src/win.c is
;; visited only once the others have theirs, and must get its own then.
(require 'eglot)
(require 'flymake)
(require 'cl-lib)

(defvar ws (file-name-as-directory (getenv "WORKSPACE")))
(defvar sources '("src/a.c" "src/b.c" "src/win.c" "src/with space.c"))

;; The scratch folder is the project (it has no version control).
(add-hook 'project-find-functions
          (lambda (dir) (when (string-prefix-p ws (expand-file-name dir)) (cons 'transient ws))))

(defun read-file (path)
  (with-temp-buffer
    (insert-file-contents path)
    (buffer-string)))

(defun render ()
  (let (lines)
    (dolist (name sources)
      (with-current-buffer (or (get-file-buffer (expand-file-name name ws)) (get-buffer-create " none"))
        (dolist (d (and buffer-file-name (flymake-diagnostics)))
          (let ((beg (flymake-diagnostic-beg d)))
            (push (format "%s line=%d column=%d type=%s: %s" name
                          (line-number-at-pos beg)
                          (save-excursion (goto-char beg) (current-column))
                          (flymake-diagnostic-type d)
                          (flymake-diagnostic-text d))
                  lines)))))
    (concat (mapconcat #'identity (sort lines #'string<) "\n") "\n")))

(defun capture (expected-path out-path)
  (let ((expected (read-file expected-path))
        (deadline (+ (float-time) 20)))
    (while (and (not (equal (render) expected)) (< (float-time) deadline))
      (accept-process-output nil 0.05))
    (with-temp-file out-path
      (set-buffer-multibyte t)
      (insert (render)))))

(condition-case err
    (let* ((default-directory ws)
           (project (cons 'transient ws))
           (visit (lambda (name)
                    (with-current-buffer (find-file-noselect (expand-file-name name ws))
                      (c-mode)
                      (current-buffer))))
           (buffers (mapcar visit (remove "src/win.c" sources)))
           (deadline (+ (float-time) 20)))
      (with-current-buffer (car buffers)
        (eglot '(c-mode) project 'eglot-lsp-server (list (getenv "LSP_BIN")) "c"))
      (dolist (b buffers)
        (with-current-buffer b
          (unless (eglot-managed-p) (error "%s is not managed by eglot" (buffer-name)))
          (flymake-start)))
      (while (and (null (with-current-buffer (car buffers) (flymake-diagnostics)))
                  (< (float-time) deadline))
        (accept-process-output nil 0.05))
      (with-current-buffer (funcall visit "src/win.c")
        (unless (eglot-managed-p) (error "%s is not managed by eglot" (buffer-name)))
        (flymake-start))
      (capture (getenv "EXPECTED_FIRST") (getenv "OUT_FIRST"))
      (unless (eq 0 (call-process-shell-command (getenv "REWRITE")))
        (error "REWRITE failed"))
      (capture (getenv "EXPECTED_SECOND") (getenv "OUT_SECOND"))
      (with-current-buffer (car buffers)
        (eglot-shutdown (eglot-current-server))))
  (error (message "emacs_client.el: %S" err)
         (kill-emacs 1)))
(kill-emacs 0)
